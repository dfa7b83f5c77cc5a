/*
 * Turns the routines' R arguments into plain values: each check raises an R error naming the
 * argument, and values are read only later, once the caller's memory check has passed.
 * decode_problem() builds a Problem whose data pointers stay null, data_copies() prices the
 * copies, and read_data() then fills the pointers through values_of(). Every copy that values_of()
 * makes is protected and counted in the caller's Protected, which the caller must unprotect with
 * its own objects.
 */
#include "decode.h"

#include <cmath>
#include <cstdint>

namespace talvo_r {

namespace {

// The literal 2147483648 is not an int, so INT32_MIN is formed by subtraction; it is the bit
// pattern R uses for NA_integer_.
const int kMostNegative = -2147483647 - 1;

void require_double(SEXP x, const char* name) {
  if (TYPEOF(x) != REALSXP) {
    Rf_error("'%s' must be a double vector, not of type '%s'", name,
             Rf_type2char(TYPEOF(x)));
  }
}

// Only a lower bound: a longer vector passes, and the values past `needed` are never read.
void require_length(SEXP x, const char* name, R_xlen_t needed,
                    const char* why) {
  if (Rf_xlength(x) < needed) {
    Rf_error("'%s' has %.0f values but %.0f are needed (%s)", name,
             static_cast<double>(Rf_xlength(x)), static_cast<double>(needed),
             why);
  }
}

// Length of a vector argument as a 32-bit count.
int count_of(SEXP x, const char* name) {
  const R_xlen_t len = Rf_xlength(x);
  // R_xlen_t can exceed 32 bits; a vector of 3e9 elements is refused here rather than wrapped by
  // the cast below.
  if (len > 2147483647) {
    Rf_error("'%s' has %.0f elements; at most 2147483647 are supported", name,
             static_cast<double>(len));
  }
  return static_cast<int>(len);
}

// A limit truncated toward zero to a 32-bit integer, as R's own coercion
// does; NaN, the infinities and anything whose truncation does not fit give
// the most negative integer (R's NA_integer_).
std::int32_t decode_limit(double v) {
  // Worked cases: 3.9 gives 3, -2.5 gives -2, while 3e9 and Inf both give the most negative
  // integer.
  if (!std::isfinite(v)) return kMostNegative;
  const double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) return kMostNegative;
  return static_cast<std::int32_t>(t);
}

}  // namespace

int decode_grid(SEXP grid) {
  require_double(grid, "grid");
  return count_of(grid, "grid");
}

void check_point_values(SEXP x, const char* name, int n) {
  require_double(x, name);
  require_length(x, name, n, "one per grid point");
}

int decode_theta(SEXP x, const char* name) {
  require_double(x, name);
  return count_of(x, name);
}

const double* values_of(SEXP x, R_xlen_t count, Protected* guard) {
  // REAL_OR_NULL yields null for a compact vector with no materialized storage; only then is a
  // copy made, of just `count` values.
  const double* data = REAL_OR_NULL(x);
  if (data != nullptr) return data;
  SEXP copy = PROTECT(Rf_allocVector(REALSXP, count));
  ++guard->count;
  if (count > 0) REAL_GET_REGION(x, 0, count, REAL(copy));
  return REAL(copy);
}

double copied_bytes(SEXP x, R_xlen_t count) {
  // Must agree with values_of(): bytes are counted only where it would copy, 8 per double.
  return REAL_OR_NULL(x) == nullptr ? 8.0 * static_cast<double>(count) : 0.0;
}

int decode_power(SEXP power) { return Rf_asInteger(power); }

bool decode_flag(SEXP x, const char* name, const char* meaning) {
  if (TYPEOF(x) != LGLSXP) {
    Rf_error("'%s' must be a logical vector, not of type '%s'", name,
             Rf_type2char(TYPEOF(x)));
  }
  require_length(x, name, 1, meaning);
  // NA_LOGICAL is not 1, so NA reads as false, like FALSE.
  return LOGICAL(x)[0] == 1;
}

talvo::FitControl decode_control(SEXP control, const char* name) {
  require_double(control, name);
  require_length(control, name, 4, "ftol, xtol, max_evals, max_iter");
  double ctl[4];
  REAL_GET_REGION(control, 0, 4, ctl);
  talvo::FitControl c;
  c.ftol = ctl[0];
  c.xtol = ctl[1];
  c.max_evals = decode_limit(ctl[2]);
  c.max_iter = decode_limit(ctl[3]);
  return c;
}

talvo::FitControl decode_fit_control(SEXP control, const char* name) {
  talvo::FitControl c = decode_control(control, name);
  // With four values the control keeps its default search.
  if (Rf_xlength(control) < 5) return c;
  const double search = REAL_ELT(control, 4);
  // Only exactly 0 or 1 is accepted; 2 or 0.5 raises the error below.
  if (search == 1.0) {
    c.search = talvo::SearchKind::kTrust;
  } else if (search != 0.0) {
    Rf_error(
        "'%s' names an unknown search: its fifth value must be 0 "
        "(\"marquardt\") or 1 (\"trust\")",
        name);
  }
  return c;
}

Starts decode_starts(SEXP starts) {
  require_double(starts, "starts");
  SEXP dims = Rf_getAttrib(starts, R_DimSymbol);
  if (TYPEOF(dims) != INTSXP || Rf_length(dims) != 3) {
    Rf_error("'starts' must be a 3-dimensional array (rows x m x starts)");
  }
  const int* d = INTEGER(dims);
  // A damaged object (unserialize of a corrupt file) can carry any dims:
  // they are trusted only when they describe exactly the values there are.
  double product = 1.0;
  for (int i = 0; i < 3; ++i) {
    if (d[i] < 0) Rf_error("'starts' has a negative dimension");
    product *= static_cast<double>(d[i]);
  }
  if (product != static_cast<double>(Rf_xlength(starts))) {
    Rf_error("'starts' has dimensions %d x %d x %d but %.0f values", d[0], d[1],
             d[2], static_cast<double>(Rf_xlength(starts)));
  }
  if (d[2] < 1) Rf_error("'starts' holds no start");
  // values stays null here; the caller reads the array after its memory check.
  return Starts{nullptr, d[0], d[1], d[2]};
}

// The array is column-major rows x m x S, so entry l of start s for a curve lies at curve + rows*l
// + rows*m*s; with rows 2 and m 3, values step by 2 and starts by 6.
talvo::StartSet start_set(const Starts& starts, int curve) {
  const std::size_t rows = static_cast<std::size_t>(starts.rows);
  talvo::StartSet set;
  set.values = starts.values + curve;
  set.value_stride = rows;
  set.start_stride = rows * static_cast<std::size_t>(starts.m);
  set.count = starts.count;
  return set;
}

talvo::ThetaLayout decode_layout(int m, int power, bool add_constant,
                                 const char* theta_name) {
  // A shape factor takes theta's first entry, so m 0 leaves nothing to hold it.
  if (talvo::has_shape_factor(power) && m == 0) {
    Rf_error(
        "'%s' is empty, but power >= 1 needs %s[1] for the shape parameter",
        theta_name, theta_name);
  }
  if (m > talvo::kMaxThetaLength) {
    Rf_error("'%s' has %d values; too many for the LAPACK work array",
             theta_name, m);
  }
  return talvo::theta_layout(m, power, add_constant);
}

int decode_points(SEXP grid, SEXP weight, SEXP target) {
  const int n = decode_grid(grid);
  check_point_values(weight, "weight", n);
  if (target != nullptr) check_point_values(target, "target", n);
  return n;
}

talvo::Problem decode_problem(SEXP grid, SEXP weight, SEXP target, int m,
                              const char* theta_name, SEXP power,
                              SEXP add_constant) {
  const int n = decode_points(grid, weight, target);
  const int pw = decode_power(power);
  const bool constant =
      decode_flag(add_constant, "add_constant", "TRUE or FALSE");
  // The three data pointers are null until read_data() sets them.
  return talvo::Problem{nullptr,
                        nullptr,
                        nullptr,
                        n,
                        pw,
                        constant,
                        decode_layout(m, pw, constant, theta_name),
                        talvo::rational_terms()};
}

double data_copies(SEXP grid, SEXP weight, SEXP target, int n) {
  return copied_bytes(grid, n) + copied_bytes(weight, n) +
         (target == nullptr ? 0.0 : copied_bytes(target, n));
}

void read_data(talvo::Problem& problem, SEXP grid, SEXP weight, SEXP target,
               Protected* guard) {
  problem.grid = values_of(grid, problem.n, guard);
  problem.weight = values_of(weight, problem.n, guard);
  // A null target, not R's NULL, means the routine takes none, and problem.target is left as it
  // was.
  if (target != nullptr) {
    problem.target = values_of(target, problem.n, guard);
  }
}

int decode_costs(SEXP costs, const double** data) {
  require_double(costs, "costs");
  const int count = count_of(costs, "costs");
  *data = REAL(costs);
  return count;
}

}  // namespace talvo_r
