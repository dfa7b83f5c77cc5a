// talvo_wl2_lm_fit: the common case of wl2_lm() checked and fitted here,
// in one call: vectors of doubles without attributes, finite, of one
// length, one start, no statistical weights, a control vector as
// wl2_control() returns it (with either search) or as the routine takes
// it (four plain doubles, or five for the trust search), a term family the
// engine has (its R record, whose labels name the parameters), a fit far
// below the memory guard's notice.  The object is built by the one builder of
// fits (fit_object.h), which wl2_lm()'s R path uses too, and its call is
// matched here from the call as written, as match.call() would give it.  For
// anything else it returns NULL and wl2_lm() takes its R path, which gives
// every message; so nothing here raises an error about the arguments.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "binding.h"
#include "decode.h"
#include "fit_object.h"
#include "guard.h"
#include "result.h"
#include "spec.h"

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

const char* const kControlNames[] = {"ftol", "xtol", "max_evals", "max_iter",
                                     "search"};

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

// control: four valid values, as wl2_control() returns them (named in its
// order) or as the routine itself takes them (a plain double vector, read
// in that order), and no other attribute; or five, the fifth 1 (the trust
// search), as wl2_control(search = "trust") returns them or as a plain
// vector.  (A plain fifth value 0 asks for the routine's search, which
// wl2_control() writes as four values: the R path makes that vector.)
// *named says which form; *length the values.
bool common_control(SEXP control, talvo::FitControl* out, bool* named,
                    int* length) {
  if (TYPEOF(control) != REALSXP) return false;
  const R_xlen_t values = Rf_xlength(control);
  if (values != 4 && values != 5) return false;
  *length = static_cast<int>(values);
  SEXP attributes = ATTRIB(control);
  *named = attributes != R_NilValue;
  if (*named) {
    if (TAG(attributes) != R_NamesSymbol || CDR(attributes) != R_NilValue) {
      return false;
    }
    SEXP names = CAR(attributes);
    for (int i = 0; i < *length; ++i) {
      if (std::strcmp(CHAR(STRING_ELT(names, i)), kControlNames[i]) != 0) {
        return false;
      }
    }
  }
  const double* v = REAL(control);
  if (!(std::isfinite(v[0]) && v[0] >= 0 && std::isfinite(v[1]) && v[1] >= 0 &&
        whole(v[2], 1, 2147483647.0) && whole(v[3], 1, 2147483647.0))) {
    return false;
  }
  *out = talvo::FitControl{v[0], v[1], static_cast<std::int32_t>(v[2]),
                           static_cast<std::int32_t>(v[3])};
  if (*length == 5) {
    if (v[4] != 1.0) return false;
    out->search = talvo::SearchKind::kTrust;
  }
  return true;
}

// wl2_lm()'s formals, in order.
const char* const kFormals[] = {"grid",  "weight",       "target",    "theta0",
                                "power", "add_constant", "control",   "weights",
                                "data",  "subset",       "na.action", "k",
                                "fixed", "lower",        "upper",     "family"};
constexpr int kFormalCount = 16;

// R objects every fit uses, made at the first and kept for the session:
// symbols (each Rf_install is a lookup by string) and the control vector's
// names, which every result shares as R lets objects share an attribute it
// copies before changing.
struct Kept {
  SEXP formals[kFormalCount];
  SEXP option;
  SEXP control_names;         // the four values'
  SEXP search_control_names;  // and the fifth, the search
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
    k.control_names = Rf_allocVector(STRSXP, 4);
    R_PreserveObject(k.control_names);
    for (int i = 0; i < 4; ++i) {
      SET_STRING_ELT(k.control_names, i, Rf_mkChar(kControlNames[i]));
    }
    MARK_NOT_MUTABLE(k.control_names);
    k.search_control_names = Rf_allocVector(STRSXP, 5);
    R_PreserveObject(k.search_control_names);
    for (int i = 0; i < 5; ++i) {
      SET_STRING_ELT(k.search_control_names, i, Rf_mkChar(kControlNames[i]));
    }
    MARK_NOT_MUTABLE(k.search_control_names);
    kept_made = true;
  }
  return kept_objects;
}

// The engine's family of R's family record (its "name"), or null.
const talvo::TermFamily* family_of(SEXP family) {
  SEXP names = Rf_getAttrib(family, R_NamesSymbol);
  if (TYPEOF(family) != VECSXP || TYPEOF(names) != STRSXP) return nullptr;
  for (R_xlen_t i = 0; i < Rf_xlength(family); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), "name") != 0) continue;
    SEXP name = VECTOR_ELT(family, i);
    if (TYPEOF(name) != STRSXP || Rf_xlength(name) != 1 ||
        STRING_ELT(name, 0) == NA_STRING) {
      return nullptr;
    }
    return talvo::find_term_family(CHAR(STRING_ELT(name, 0)));
  }
  return nullptr;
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
                                 SEXP control, SEXP written, SEXP family) {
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
  bool named = false;
  int control_length = 4;
  if (length < 1 || length > 2147483647 || starts_length < 1 ||
      starts_length > 2147483647 || !common_power(power, &pw) ||
      TYPEOF(add_constant) != LGLSXP || Rf_xlength(add_constant) != 1 ||
      ATTRIB(add_constant) != R_NilValue ||
      LOGICAL(add_constant)[0] == NA_LOGICAL ||
      !common_control(control, &ctl, &named, &control_length)) {
    return R_NilValue;
  }
  const int n = static_cast<int>(length);
  const int m = static_cast<int>(starts_length);
  const bool constant = LOGICAL(add_constant)[0] == 1;
  if (!talvo::layout_exists(m, pw) || (talvo::has_shape_factor(pw) && m < 2)) {
    return R_NilValue;
  }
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
  // The family of R's record, which names the model's parameters; a record
  // of no family the engine has is the R path's to refuse.
  const talvo::TermFamily* terms = family_of(family);
  if (terms == nullptr) return R_NilValue;
  const talvo_r::ParamLabels labels =
      talvo_r::decode_labels(family, terms->name());
  const talvo::Problem problem{x, w, y, n, pw, constant, layout, *terms};

  int nprotect = 0;
  SEXP call = PROTECT(matched_call(written));
  ++nprotect;
  if (call == R_NilValue) {
    UNPROTECT(nprotect);
    return R_NilValue;
  }
  // The control as wl2_control() returns it: a plain vector gets its
  // names.
  if (!named) {
    control = PROTECT(Rf_duplicate(control));
    ++nprotect;
    Rf_setAttrib(control, R_NamesSymbol,
                 control_length == 5 ? kept().search_control_names
                                     : kept().control_names);
  }
  SEXP spec = talvo_r::make_spec(*terms, layout.k, pw, add_constant, control,
                                 &nprotect);
  talvo_r::FitObject fit(problem, 1, false, &nprotect);
  talvo_r::OutcomeColumns outcome(fit.outcomes(), 1, &nprotect);
  for (int l = 0; l < m; ++l) fit.starts[l] = start[l];
  *fit.best_start = 1;
  char what[96];
  talvo_r::describe_fit(problem, what, sizeof what);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        talvo::Workspace ws(poll);
        const talvo::StartSet one{start, 1, static_cast<std::size_t>(m), 1};
        talvo::FitResult result;
        talvo::fit_starts(problem, one, ctl, ws, fit.out, &result);
        *fit.cost = result.cost;
        *fit.start_costs = result.cost;
        outcome.write(0, result);
        fit.complete(y);
      });
  if (status.state == talvo_r::RunStatus::kDone) {
    outcome.write_text();
    fit.finish(call, grid, weight, target, R_NilValue, spec, labels);
  }
  return talvo_r::finish(status, nprotect, fit.sexp());
}
