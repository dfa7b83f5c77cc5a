/*
 * Turns an R list of constraints (fixed, fixed_c, lower, upper) into a Constraints record,
 * rejecting values the fit cannot honour, and puts held theta values into arrays of starts. The
 * record points into R_alloc memory, so it lasts only until the .Call returns. held_starts_bytes
 * gives the memory check the same byte count that held_starts allocates.
 */
#include "constraints.h"

#include <cmath>
#include <cstring>

#include "spec.h"

namespace talvo_r {

namespace {

// The order fixes the indices: field[0] is fixed, field[1] fixed_c, field[2] lower and field[3]
// upper.
const char* const kFields[] = {"fixed", "fixed_c", "lower", "upper"};
constexpr int kFieldCount = 4;

// A field's doubles, copied to transient memory (a compact vector is read
// without being expanded); null when the field is NULL.
double* field_values(SEXP x, const char* list, const char* name, int length) {
  if (x == R_NilValue) return nullptr;
  if (TYPEOF(x) != REALSXP || Rf_xlength(x) != length) {
    Rf_error("'%s$%s' must be NULL or a double vector of %d values", list, name,
             length);
  }
  // Allocating at least one double gives a zero-length field a usable pointer, while a NULL field
  // stays null.
  double* out = reinterpret_cast<double*>(R_alloc(
      static_cast<std::size_t>(length > 0 ? length : 1), sizeof(double)));
  if (length > 0) REAL_GET_REGION(x, 0, length, out);
  return out;
}

}  // namespace

Constraints decode_constraints(SEXP constraints,
                               const talvo::ThetaLayout& layout,
                               const char* name) {
  Constraints out;
  if (constraints == R_NilValue) return out;
  SEXP field[kFieldCount];
  list_fields(constraints, name, kFields, kFieldCount, field);
  const int m = layout.m;
  const int p = layout.p;
  double* fixed = field_values(field[0], name, "fixed", m);
  const double* fixed_c = field_values(field[1], name, "fixed_c", p);
  double* lower = field_values(field[2], name, "lower", m);
  double* upper = field_values(field[3], name, "upper", m);

  if (fixed != nullptr) {
    unsigned char* flags = reinterpret_cast<unsigned char*>(
        R_alloc(static_cast<std::size_t>(m > 0 ? m : 1), 1));
    bool held = false;
    for (int l = 0; l < m; ++l) {
      // NaN leaves theta[l] free, and any other value holds it, so infinite held values are
      // rejected here.
      flags[l] = !std::isnan(fixed[l]);
      if (flags[l] && !std::isfinite(fixed[l])) {
        Rf_error(
            "'%s$fixed' holds theta[%d] at %g: a held value must be "
            "finite",
            name, l + 1, fixed[l]);
      }
      held = held || flags[l];
    }
    // An all-NaN fixed vector counts as holding nothing, which leaves values null so that
    // held_starts hands the starts back unchanged.
    if (held) {
      out.fixing.theta = flags;
      out.values = fixed;
      out.any = true;
    }
  }
  if (fixed_c != nullptr) {
    for (int j = 0; j < p; ++j) {
      // NaN leaves a coefficient free; a second non-NaN entry is caught because fixing.coef was
      // set by the first.
      if (std::isnan(fixed_c[j])) continue;
      if (!(std::isfinite(fixed_c[j]) && fixed_c[j] >= 0.0)) {
        Rf_error(
            "'%s$fixed_c' holds c[%d] at %g: a held coefficient must be "
            "finite and >= 0",
            name, j + 1, fixed_c[j]);
      }
      if (out.fixing.coef >= 0) {
        Rf_error(
            "'%s$fixed_c' holds c[%d] and c[%d]: at most one coefficient "
            "can be held",
            name, out.fixing.coef + 1, j + 1);
      }
      out.fixing.coef = j;
      out.fixing.coef_value = fixed_c[j];
      out.any = true;
    }
  }
  for (int l = 0; l < m; ++l) {
    const double lo = lower != nullptr ? lower[l] : -INFINITY;
    const double hi = upper != nullptr ? upper[l] : INFINITY;
    // A missing bound vector reads as infinite; [2, 2] pins theta, [3, 2] is refused, and so are a
    // lower of Inf and an upper of -Inf.
    if (std::isnan(lo) || std::isnan(hi) || lo > hi || lo == INFINITY ||
        hi == -INFINITY) {
      Rf_error(
          "'%s' bounds theta[%d] by [%g, %g]: bounds must not be NA, and "
          "lower <= upper with lower < Inf and upper > -Inf",
          name, l + 1, lo, hi);
    }
    // A held value must also lie inside that parameter's bounds.
    if (out.values != nullptr && out.fixing.theta[l] &&
        (out.values[l] < lo || out.values[l] > hi)) {
      Rf_error("'%s' holds theta[%d] at %g, outside its bounds [%g, %g]", name,
               l + 1, out.values[l], lo, hi);
    }
  }
  // Only a finite bound makes a bounded problem: bounds that are all
  // infinite leave the fit to the routines' unbounded search, bit for bit.
  bool finite_lower = false;
  bool finite_upper = false;
  for (int l = 0; l < m; ++l) {
    finite_lower = finite_lower || (lower != nullptr && lower[l] > -INFINITY);
    finite_upper = finite_upper || (upper != nullptr && upper[l] < INFINITY);
  }
  if (finite_lower) out.fixing.lower = lower;
  if (finite_upper) out.fixing.upper = upper;
  if (finite_lower || finite_upper) out.any = true;
  return out;
}

const double* held_starts(const Constraints& constraints, const double* values,
                          int rows, int m, int count) {
  if (constraints.values == nullptr) return values;
  const std::size_t r = static_cast<std::size_t>(rows);
  const std::size_t total =
      r * static_cast<std::size_t>(m) * static_cast<std::size_t>(count);
  double* out =
      reinterpret_cast<double*>(R_alloc(total > 0 ? total : 1, sizeof(double)));
  for (std::size_t i = 0; i < total; ++i) {
    // Starts are rows x m x count in column-major order, so i = row + r*(l + m*s); with r = 2 and
    // m = 3, i = 7 gives l = (7 / 2) % 3 = 0.
    const std::size_t l = (i / r) % static_cast<std::size_t>(m);
    out[i] = constraints.fixing.theta[l] ? constraints.values[l] : values[i];
  }
  return out;
}

double held_starts_bytes(const Constraints& constraints, int rows, int m,
                         int count) {
  if (constraints.values == nullptr) return 0.0;
  // Eight bytes for each start value, as R_alloc takes above, and nothing when no theta is held,
  // because the input is then returned as is.
  return 8.0 * static_cast<double>(rows) * m * static_cast<double>(count);
}

}  // namespace talvo_r
