// talvo_wl2_lm_fit: the common case of wl2_lm() checked and built here, in
// one call: vectors of doubles without attributes, finite, of one length,
// one start, no statistical weights, a control vector as wl2_control()
// returns it, a fit far below the memory guard's notice.  Its result is the
// very object the R path builds (R/fit.R: field for field, in the same
// order, with the same attributes), its call matched here from the call
// as written, as match.call() would give it.  For
// anything else it returns NULL and wl2_lm() takes its R path, which gives
// every message; so nothing here raises an error about the arguments.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "result.h"

namespace {

bool plain_double(SEXP x) {
  return TYPEOF(x) == REALSXP && ATTRIB(x) == R_NilValue;
}

// The values of a plain double vector R has laid out in memory, when every
// one of them is finite; null otherwise (a compact vector is left to the R
// path rather than expanded).
const double* finite_values(SEXP x, R_xlen_t length) {
  if (!plain_double(x) || Rf_xlength(x) != length) return nullptr;
  const double* v = REAL_OR_NULL(x);
  if (v == nullptr) return nullptr;
  for (R_xlen_t i = 0; i < length; ++i) {
    if (!std::isfinite(v[i])) return nullptr;
  }
  return v;
}

bool whole(double v, double lo, double hi) {
  return std::isfinite(v) && v == std::trunc(v) && v >= lo && v <= hi;
}

// power: one whole number >= 0, integer or double, without attributes.
bool common_power(SEXP power, int* out) {
  if (Rf_xlength(power) != 1 || ATTRIB(power) != R_NilValue) return false;
  if (TYPEOF(power) == INTSXP) {
    *out = INTEGER(power)[0];
    return *out != NA_INTEGER && *out >= 0;
  }
  if (TYPEOF(power) != REALSXP || !whole(REAL(power)[0], 0, 2147483647.0)) {
    return false;
  }
  *out = static_cast<int>(REAL(power)[0]);
  return true;
}

// control: four valid values named as wl2_control() names them, and no
// other attribute.
bool common_control(SEXP control, talvo::FitControl* out) {
  if (TYPEOF(control) != REALSXP || Rf_xlength(control) != 4) return false;
  SEXP attributes = ATTRIB(control);
  if (attributes == R_NilValue || TAG(attributes) != R_NamesSymbol ||
      CDR(attributes) != R_NilValue) {
    return false;
  }
  static const char* const kNames[] = {"ftol", "xtol", "max_evals", "max_iter"};
  SEXP names = CAR(attributes);
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), kNames[i]) != 0) return false;
  }
  const double* v = REAL(control);
  if (!(std::isfinite(v[0]) && v[0] >= 0 && std::isfinite(v[1]) && v[1] >= 0 &&
        whole(v[2], 1, 2147483647.0) && whole(v[3], 1, 2147483647.0))) {
    return false;
  }
  *out = talvo::FitControl{v[0], v[1], static_cast<std::int32_t>(v[2]),
                           static_cast<std::int32_t>(v[3])};
  return true;
}

SEXP integer_scalar(int v) { return Rf_ScalarInteger(v); }

// wl2_lm()'s formals, in order.
const char* const kFormals[] = {"grid",  "weight",       "target",   "theta0",
                                "power", "add_constant", "control",  "weights",
                                "data",  "subset",       "na.action"};
constexpr int kFormalCount = 11;

// R objects every fit uses, made at the first and kept for the session:
// symbols (each Rf_install is a lookup by string) and the two class
// vectors, which every result shares as R lets objects share an attribute
// it copies before changing.
struct Kept {
  SEXP formals[kFormalCount];
  SEXP option;
  SEXP fit_class;
  SEXP frame_class;
};

Kept kept_objects;
bool kept_made = false;

const Kept& kept() {
  // Plain flags, not a static local's guard: an allocation error here
  // unwinds by longjmp, and the next call simply makes them again.
  if (!kept_made) {
    Kept& k = kept_objects;
    for (int i = 0; i < kFormalCount; ++i) {
      k.formals[i] = Rf_install(kFormals[i]);
    }
    k.option = Rf_install("Talvo.fast_path");
    k.fit_class = Rf_mkString("wl2_fit");
    R_PreserveObject(k.fit_class);
    MARK_NOT_MUTABLE(k.fit_class);
    k.frame_class = Rf_mkString("data.frame");
    R_PreserveObject(k.frame_class);
    MARK_NOT_MUTABLE(k.frame_class);
    kept_made = true;
  }
  return kept_objects;
}

// The call as match.call() gives it from `call`, the call as written
// (sys.call()): every argument named in full, in the formals' order.  Only
// the plain cases are matched here, arguments named exactly or unnamed;
// for a partial name, a `...` passed on, an empty argument or anything R
// would reject, null, and the R path matches (match.call() costs a tenth
// of a small fit).  Allocates only when it succeeds.
SEXP matched_call(SEXP call) {
  if (TYPEOF(call) != LANGSXP) return R_NilValue;
  SEXP given[kFormalCount] = {};
  int unnamed = 0;
  for (SEXP a = CDR(call); a != R_NilValue; a = CDR(a)) {
    if (CAR(a) == R_MissingArg || CAR(a) == R_DotsSymbol) return R_NilValue;
    if (TAG(a) == R_NilValue) {
      ++unnamed;
      continue;
    }
    const char* name = CHAR(PRINTNAME(TAG(a)));
    int f = 0;
    while (f < kFormalCount && std::strcmp(name, kFormals[f]) != 0) ++f;
    if (f == kFormalCount || given[f] != nullptr) return R_NilValue;
    given[f] = CAR(a);
  }
  int f = 0;
  for (SEXP a = CDR(call); a != R_NilValue && unnamed > 0; a = CDR(a)) {
    if (TAG(a) != R_NilValue) continue;
    while (f < kFormalCount && given[f] != nullptr) ++f;
    if (f == kFormalCount) return R_NilValue;
    given[f] = CAR(a);
    --unnamed;
  }
  SEXP out = PROTECT(Rf_lcons(CAR(call), R_NilValue));
  SEXP last = out;
  for (int i = 0; i < kFormalCount; ++i) {
    if (given[i] == nullptr) continue;
    SETCDR(last, Rf_cons(given[i], R_NilValue));
    last = CDR(last);
    SET_TAG(last, kept().formals[i]);
  }
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP talvo_wl2_lm_fit(SEXP grid, SEXP weight, SEXP target,
                                 SEXP theta0, SEXP power, SEXP add_constant,
                                 SEXP control, SEXP written) {
  if (!plain_double(grid)) return R_NilValue;
  // options(Talvo.fast_path = FALSE) sends every call to the R path, so
  // that the tests and the benchmarks can compare the two.
  SEXP path = Rf_GetOption1(kept().option);
  if (TYPEOF(path) == LGLSXP && Rf_xlength(path) == 1 &&
      LOGICAL(path)[0] == 0) {
    return R_NilValue;
  }
  const R_xlen_t length = Rf_xlength(grid);
  const R_xlen_t starts_length = Rf_xlength(theta0);
  int pw = 0;
  talvo::FitControl ctl;
  if (length < 1 || length > 2147483647 || starts_length < 1 ||
      starts_length > 2147483647 || !common_power(power, &pw) ||
      TYPEOF(add_constant) != LGLSXP || Rf_xlength(add_constant) != 1 ||
      ATTRIB(add_constant) != R_NilValue ||
      LOGICAL(add_constant)[0] == NA_LOGICAL ||
      !common_control(control, &ctl)) {
    return R_NilValue;
  }
  const int n = static_cast<int>(length);
  const int m = static_cast<int>(starts_length);
  const bool constant = LOGICAL(add_constant)[0] == 1;
  if (talvo::has_shape_factor(pw) && m < 2) return R_NilValue;
  const talvo::ThetaLayout layout = talvo::theta_layout(m, pw, constant);
  // Far below what the memory guard looks at, as the R path's check is.
  if (static_cast<double>(n) * (m + layout.p) >= 1e6) return R_NilValue;
  const double* x = finite_values(grid, n);
  const double* w = finite_values(weight, n);
  const double* y = finite_values(target, n);
  const double* start = finite_values(theta0, m);
  if (x == nullptr || w == nullptr || y == nullptr || start == nullptr) {
    return R_NilValue;
  }
  const talvo::Problem problem{x, w, y, n, pw, constant, layout};

  int nprotect = 0;
  SEXP call = PROTECT(matched_call(written));
  ++nprotect;
  if (call == R_NilValue) {
    UNPROTECT(nprotect);
    return R_NilValue;
  }
  static const char* const kFit[] = {"theta",
                                     "cost",
                                     "c",
                                     "call",
                                     "formula",
                                     "data_names",
                                     "grid",
                                     "weight",
                                     "target",
                                     "weights",
                                     "fitted.values",
                                     "residuals",
                                     "rates",
                                     "shape",
                                     "n_active",
                                     "k",
                                     "power",
                                     "add_constant",
                                     "control",
                                     "starts",
                                     "start_costs",
                                     "best_start",
                                     "outcomes",
                                     "iterations",
                                     "evaluations",
                                     "stop_code",
                                     "stop_message",
                                     "converged",
                                     "pole",
                                     "clamped",
                                     "too_few_points",
                                     "badly_scaled"};
  talvo_r::ResultList fit(kFit, 32, false, &nprotect);
  static const char* const kCost[] = {"cost"};
  talvo_r::ResultList outcomes(kCost, 1, true, &nprotect, 0);
  talvo_r::OutcomeColumns outcome(outcomes, 1, &nprotect);
  Rf_setAttrib(outcomes.sexp(), R_ClassSymbol, kept().frame_class);
  SEXP row_names = PROTECT(Rf_allocVector(INTSXP, 2));
  ++nprotect;
  INTEGER(row_names)[0] = NA_INTEGER;
  INTEGER(row_names)[1] = -1;
  Rf_setAttrib(outcomes.sexp(), R_RowNamesSymbol, row_names);

  talvo::CurveOutputs out;
  out.theta = fit.real("theta", m);
  double* cost = fit.real("cost", 1);
  out.coef = fit.real("c", layout.p);
  fit.set("call", call);
  fit.set("grid", grid);
  fit.set("weight", weight);
  fit.set("target", target);
  double* weights = fit.real("weights", n);
  out.fitted = fit.real("fitted.values", n);
  double* residuals = fit.real("residuals", n);
  out.rates = fit.real("rates", layout.k);
  out.shape = layout.shape_index >= 0 ? fit.real("shape", 1) : nullptr;
  int* n_active = fit.integer("n_active", 1);
  fit.set("k", integer_scalar(layout.k));
  fit.set("power", integer_scalar(pw));
  fit.set("add_constant", add_constant);
  fit.set("control", control);
  double* starts = fit.matrix("starts", 1, m);
  double* start_costs = fit.real("start_costs", 1);
  fit.set("best_start", integer_scalar(1));
  fit.set("outcomes", outcomes.sexp());
  for (const char* name : talvo_r::kOutcomeNames) {
    fit.set(name, outcomes.get(name));
  }
  double* outcome_cost = outcomes.real("cost", 1);
  Rf_setAttrib(fit.sexp(), R_ClassSymbol, kept().fit_class);
  for (int l = 0; l < m; ++l) starts[l] = start[l];
  char what[96];
  talvo_r::describe_fit(problem, what, sizeof what);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        talvo::Workspace ws(poll);
        const talvo::StartSet one{start, 1, static_cast<std::size_t>(m), 1};
        talvo::FitResult result;
        const talvo::CurveFit best =
            talvo::fit_starts(problem, one, ctl, ws, out, &result);
        if (best.best.outcome.reason == talvo::StopReason::kInterrupted) {
          return false;
        }
        *cost = result.cost;
        *start_costs = result.cost;
        *outcome_cost = result.cost;
        outcome.write(0, result);
        int active = 0;
        for (int j = 0; j < layout.p; ++j) active += out.coef[j] > 0.0;
        *n_active = active;
        for (int i = 0; i < n; ++i) {
          weights[i] = 1.0;
          residuals[i] = y[i] - out.fitted[i];
        }
        return true;
      });
  if (status.state == talvo_r::RunStatus::kDone) outcome.write_text();
  return talvo_r::finish(status, nprotect, fit.sexp());
}
