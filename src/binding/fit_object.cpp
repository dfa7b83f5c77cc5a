#include "fit_object.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "binding.h"
#include "decode.h"
#include "spec.h"

namespace talvo_r {

namespace {

// The fields of a "wl2_fit", in order: the one list of them.  A formula
// fit adds "na.action" and "rows" after them (R/wl2_lm.R).
const char* const kFitFields[] = {
    "theta",          "cost",          "c",
    "call",           "formula",       "data_names",
    "grid",           "weight",        "target",
    "weights",        "fitted.values", "residuals",
    "rates",          "shape",         "n_active",
    "spec",           "starts",        "start_costs",
    "best_start",     "outcomes",      "iterations",
    "evaluations",    "stop_code",     "stop_message",
    "converged",      "pole",          "clamped",
    "too_few_points", "badly_scaled",  "model"};
constexpr int kFitFieldCount = sizeof kFitFields / sizeof kFitFields[0];

const char* const kCost[] = {"cost"};

const char* const kRecordFields[] = {
    "names",  "index",     "terms", "coef_index", "kind",
    "status", "estimated", "lower", "upper",      "clamp",
    "m",      "k",         "p",     "shape",      "constant"};
constexpr int kRecordFieldCount =
    sizeof kRecordFields / sizeof kRecordFields[0];

// The kinds of parameter, in the family record's order, and the statuses
// in talvo::ParamStatus's.
enum Kind { kShape = 0, kRate = 1, kTerm = 2, kConstant = 3 };
const char* const kKinds[] = {"shape", "rate", "term", "constant"};
const char* const kStatuses[] = {"estimated", "fixed", "at_bound", "inactive"};

// A character vector made once and kept for the session, so that every
// record shares its CHARSXPs instead of looking them up.
SEXP kept_strings(SEXP* slot, const char* const* text, int count) {
  if (*slot == nullptr) {
    SEXP v = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) SET_STRING_ELT(v, i, Rf_mkChar(text[i]));
    R_PreserveObject(v);
    UNPROTECT(1);
    *slot = v;
  }
  return *slot;
}

SEXP kinds() {
  static SEXP kept = nullptr;
  return kept_strings(&kept, kKinds, 4);
}

SEXP statuses() {
  static SEXP kept = nullptr;
  return kept_strings(&kept, kStatuses, 4);
}

SEXP class_of(SEXP* slot, const char* name) {
  if (*slot == nullptr) {
    *slot = Rf_mkString(name);
    R_PreserveObject(*slot);
    MARK_NOT_MUTABLE(*slot);
  }
  return *slot;
}

// What a record holds that depends on the layout and the family alone:
// the parameters' names in coef()'s order (the shape logit, the log-rates,
// the terms' coefficients, the constant's), their kinds and limits, the
// clamp and the counts.  Made once per layout and family and shared by
// every fit of that layout (R copies a shared vector before changing it),
// since a small fit would otherwise spend a tenth of its time making them.
enum Part {
  kNames,
  kKind,
  kLower,
  kUpper,
  kClamp,
  kM,
  kK,
  kP,
  kShapePart,
  kConstantPart,
  kPartCount
};
const char* const kPartFields[kPartCount] = {
    "names", "kind", "lower", "upper", "clamp",
    "m",     "k",    "p",     "shape", "constant"};

struct Parts {
  SEXP labels;
  const talvo::TermFamily* family;
  int m;
  int shape;
  int constant;
  SEXP parts;
};
Parts kept_parts[16];
int kept_parts_count = 0;

SEXP layout_parts(const talvo::Problem& problem, const ParamLabels& labels) {
  const talvo::ThetaLayout& layout = problem.layout;
  const talvo::TermFamily* family = &problem.family;
  const int shape = layout.shape_index >= 0;
  const int constant = layout.p > layout.k;
  for (int i = 0; i < kept_parts_count; ++i) {
    const Parts& n = kept_parts[i];
    if (n.labels == labels.names && n.family == family && n.m == layout.m &&
        n.shape == shape && n.constant == constant) {
      return n.parts;
    }
  }
  const int k = layout.k;
  const int total = layout.m + layout.p;
  SEXP parts = PROTECT(Rf_allocVector(VECSXP, kPartCount));
  SEXP names = SET_VECTOR_ELT(parts, kNames, Rf_allocVector(STRSXP, total));
  SEXP kind = SET_VECTOR_ELT(parts, kKind, Rf_allocVector(STRSXP, total));
  double* lower =
      REAL(SET_VECTOR_ELT(parts, kLower, Rf_allocVector(REALSXP, total)));
  double* upper =
      REAL(SET_VECTOR_ELT(parts, kUpper, Rf_allocVector(REALSXP, total)));
  double* clamp =
      REAL(SET_VECTOR_ELT(parts, kClamp, Rf_allocVector(REALSXP, 2)));
  clamp[0] = family->lower();
  clamp[1] = family->upper();
  SET_VECTOR_ELT(parts, kM, Rf_ScalarInteger(layout.m));
  SET_VECTOR_ELT(parts, kK, Rf_ScalarInteger(k));
  SET_VECTOR_ELT(parts, kP, Rf_ScalarInteger(layout.p));
  SET_VECTOR_ELT(parts, kShapePart, Rf_ScalarLogical(shape));
  SET_VECTOR_ELT(parts, kConstantPart, Rf_ScalarLogical(constant));
  int at = 0;
  auto place = [&](Kind what, int number) {
    SEXP label = STRING_ELT(labels.names, what);
    if (number > 0) {
      const char* prefix = CHAR(label);
      const std::size_t size = std::strlen(prefix) + 16;
      char* text = R_alloc(size, 1);
      std::snprintf(text, size, "%s%d", prefix, number);
      label = Rf_mkChar(text);
    }
    SET_STRING_ELT(names, at, label);
    SET_STRING_ELT(kind, at, STRING_ELT(kinds(), what));
    lower[at] = labels.lower[what];
    upper[at] = labels.upper[what];
    ++at;
  };
  if (shape) place(kShape, 0);
  for (int j = 0; j < k; ++j) place(kRate, j + 1);
  for (int j = 0; j < k; ++j) place(kTerm, j + 1);
  if (constant) place(kConstant, 0);
  if (kept_parts_count < 16) {
    R_PreserveObject(parts);
    for (int i = 0; i < kPartCount; ++i) {
      MARK_NOT_MUTABLE(VECTOR_ELT(parts, i));
    }
    kept_parts[kept_parts_count++] =
        Parts{labels.names, family, layout.m, shape, constant, parts};
  }
  UNPROTECT(1);
  return parts;
}

// Whether term a's rate comes before term b's: ascending, NaN last.
bool before(double a, double b) {
  return !std::isnan(a) && (std::isnan(b) || a < b);
}

}  // namespace

// The terms in the order a user reads them: ascending rate, ties (rates
// equal after the clamp) and NaN rates in the routine's order.  The terms
// of a fit are interchangeable and the routine returns them in whatever
// order its search left them, so "term 1" means the same term across
// curves and replicates only in this order.  order receives the 0-based
// indices of the k terms; an insertion sort keeps ties in place.
void term_order(const double* rates, std::ptrdiff_t stride, int k, int* order) {
  for (int j = 0; j < k; ++j) {
    const double r = rates[stride * j];
    int i = j;
    while (i > 0 && before(r, rates[stride * order[i - 1]])) {
      order[i] = order[i - 1];
      --i;
    }
    order[i] = j;
  }
}

ParamLabels decode_labels(SEXP family, const char* spec_family) {
  SEXP names = Rf_getAttrib(family, R_NamesSymbol);
  SEXP found[4] = {nullptr, nullptr, nullptr, nullptr};
  static const char* const kWanted[] = {"name", "names", "lower", "upper"};
  if (TYPEOF(family) == VECSXP && TYPEOF(names) == STRSXP) {
    for (R_xlen_t i = 0; i < Rf_xlength(family); ++i) {
      for (int w = 0; w < 4; ++w) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), kWanted[w]) == 0) {
          found[w] = VECTOR_ELT(family, i);
        }
      }
    }
  }
  if (found[0] == nullptr || TYPEOF(found[0]) != STRSXP ||
      Rf_xlength(found[0]) != 1 || STRING_ELT(found[0], 0) == NA_STRING ||
      found[1] == nullptr || TYPEOF(found[1]) != STRSXP ||
      Rf_xlength(found[1]) != 4 || found[2] == nullptr ||
      TYPEOF(found[2]) != REALSXP || Rf_xlength(found[2]) != 4 ||
      found[3] == nullptr || TYPEOF(found[3]) != REALSXP ||
      Rf_xlength(found[3]) != 4) {
    Rf_error(
        "'family' must be the term family's record: a list with 'name' (a "
        "string), 'names' (4 strings), 'lower' and 'upper' (4 doubles each)");
  }
  for (int i = 0; i < 4; ++i) {
    if (STRING_ELT(found[1], i) == NA_STRING) {
      Rf_error("'family' names a parameter NA");
    }
  }
  const char* name = CHAR(STRING_ELT(found[0], 0));
  if (spec_family != nullptr && std::strcmp(name, spec_family) != 0) {
    Rf_error("'family' is the record of the family \"%s\", not of \"%s\"", name,
             spec_family);
  }
  return ParamLabels{found[1], REAL(found[2]), REAL(found[3]), name};
}

SEXP model_record(const talvo::Problem& problem, const double* theta,
                  const double* coef, const double* rates,
                  const ParamLabels& labels) {
  const talvo::ThetaLayout& layout = problem.layout;
  const talvo::Fixing* fixing = problem.fixing;
  const int m = layout.m;
  const int p = layout.p;
  const int k = layout.k;
  const int total = m + p;
  int nprotect = 0;
  SEXP parts = PROTECT(layout_parts(problem, labels));
  ++nprotect;
  ResultList record(kRecordFields, kRecordFieldCount, false, &nprotect);
  for (int i = 0; i < kPartCount; ++i) {
    record.set(kPartFields[i], VECTOR_ELT(parts, i));
  }
  int* index = record.integer("index", total);
  int* terms = record.integer("terms", k);
  int* coef_index = record.integer("coef_index", p);
  SEXP status = record.set("status", Rf_allocVector(STRSXP, total));
  int* estimated = record.logical("estimated", total);

  term_order(rates, 1, k, terms);
  // Each parameter's place in c(theta, c), 1-based.
  int at = 0;
  if (layout.shape_index >= 0) index[at++] = layout.shape_index + 1;
  for (int j = 0; j < k; ++j) index[at++] = layout.first_rate + terms[j] + 1;
  for (int j = 0; j < k; ++j) index[at++] = m + terms[j] + 1;
  if (p > k) index[at++] = m + p;
  for (int j = 0; j < p; ++j) coef_index[j] = index[m + j] - m;
  for (int j = 0; j < k; ++j) ++terms[j];

  // The statuses in theta's then the coefficients' order, on the stack for
  // the usual sizes.
  talvo::ParamStatus small[64];
  talvo::ParamStatus* raw =
      total <= 64
          ? small
          : reinterpret_cast<talvo::ParamStatus*>(R_alloc(
                static_cast<std::size_t>(total), sizeof(talvo::ParamStatus)));
  talvo::parameter_status(layout, theta, coef, fixing, raw);
  for (int i = 0; i < total; ++i) {
    const talvo::ParamStatus s = raw[index[i] - 1];
    SET_STRING_ELT(status, i, STRING_ELT(statuses(), static_cast<int>(s)));
    estimated[i] = s == talvo::ParamStatus::kEstimated;
  }
  UNPROTECT(nprotect);
  return record.sexp();
}

FitObject::FitObject(const talvo::Problem& problem, int start_count,
                     bool weighted, int* nprotect)
    : fit_(kFitFields, kFitFieldCount, false, nprotect),
      outcomes_(kCost, 1, true, nprotect, 0),
      problem_(problem),
      n_(problem.n),
      count_(start_count),
      weighted_(weighted),
      weights_(nullptr) {
  out.theta = fit_.real("theta", problem_.layout.m);
  cost = fit_.real("cost", 1);
  out.coef = fit_.real("c", problem_.layout.p);
  weights_ = weighted ? nullptr : fit_.real("weights", n_);
  out.fitted = fit_.real("fitted.values", n_);
  residuals_ = fit_.real("residuals", n_);
  out.rates = fit_.real("rates", problem_.layout.k);
  out.shape =
      problem_.layout.shape_index >= 0 ? fit_.real("shape", 1) : nullptr;
  n_active_ = fit_.integer("n_active", 1);
  starts = fit_.matrix("starts", count_, problem_.layout.m);
  start_costs = fit_.real("start_costs", count_);
  outcomes_.set("cost", fit_.get("start_costs"));
  best_start = fit_.integer("best_start", 1);
}

void FitObject::complete(const double* target) {
  int active = 0;
  for (int j = 0; j < problem_.layout.p; ++j) active += out.coef[j] > 0.0;
  *n_active_ = active;
  for (int i = 0; i < n_; ++i) residuals_[i] = target[i] - out.fitted[i];
  if (weights_ != nullptr) {
    for (int i = 0; i < n_; ++i) weights_[i] = 1.0;
  }
}

SEXP FitObject::finish(SEXP call, SEXP grid, SEXP weight, SEXP target,
                       SEXP weights, SEXP spec, const ParamLabels& labels) {
  static SEXP fit_class = nullptr;
  static SEXP frame_class = nullptr;
  fit_.set("call", call);
  fit_.set("grid", grid);
  fit_.set("weight", weight);
  fit_.set("target", target);
  if (weighted_) fit_.set("weights", weights);
  fit_.set("spec", spec);
  SEXP frame = outcomes_.sexp();
  Rf_setAttrib(frame, R_ClassSymbol, class_of(&frame_class, "data.frame"));
  SEXP row_names = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(row_names)[0] = NA_INTEGER;
  INTEGER(row_names)[1] = -count_;
  Rf_setAttrib(frame, R_RowNamesSymbol, row_names);
  UNPROTECT(1);
  fit_.set("outcomes", frame);
  // The best start's outcome: the columns themselves for one start.
  const R_xlen_t best = *best_start - 1;
  for (const char* name : kOutcomeNames) {
    SEXP column = outcomes_.get(name);
    if (count_ == 1) {
      fit_.set(name, column);
      continue;
    }
    SEXP one = fit_.set(name, Rf_allocVector(TYPEOF(column), 1));
    switch (TYPEOF(column)) {
      case INTSXP: INTEGER(one)[0] = INTEGER(column)[best]; break;
      case LGLSXP: LOGICAL(one)[0] = LOGICAL(column)[best]; break;
      case STRSXP: SET_STRING_ELT(one, 0, STRING_ELT(column, best)); break;
      default:
        Rf_error("internal error: outcome column '%s' of type '%s'", name,
                 Rf_type2char(TYPEOF(column)));
    }
  }
  fit_.set("model",
           model_record(problem_, out.theta, out.coef, out.rates, labels));
  Rf_setAttrib(fit_.sexp(), R_ClassSymbol, class_of(&fit_class, "wl2_fit"));
  return fit_.sexp();
}

}  // namespace talvo_r

namespace {

// An element of the run list by name, of the given type and length (-1:
// any length); an R error naming it otherwise.
SEXP run_field(SEXP run, const char* name, SEXPTYPE type, R_xlen_t length) {
  SEXP names = Rf_getAttrib(run, R_NamesSymbol);
  if (TYPEOF(run) == VECSXP && TYPEOF(names) == STRSXP) {
    for (R_xlen_t i = 0; i < Rf_xlength(run); ++i) {
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) != 0) continue;
      SEXP v = VECTOR_ELT(run, i);
      if (TYPEOF(v) == type && (length < 0 || Rf_xlength(v) == length)) {
        return v;
      }
      break;
    }
  }
  Rf_error("'run' must hold '%s' as the fitting routine returns it", name);
  return R_NilValue;
}

void copy_doubles(SEXP from, double* to) {
  const R_xlen_t count = Rf_xlength(from);
  for (R_xlen_t i = 0; i < count; ++i) to[i] = REAL(from)[i];
}

}  // namespace

// wl2_lm()'s R path: the object of a fit whose starts the fitting routine
// ran (talvo_wl2_fit's list, `run`), built by the native path's builder.
// fitted: the fitted values on the data's scale; starts: S x m; spec: the
// run's specification (spec.h), what it held among it; family: R's record
// of its family, the parameters' labels.
extern "C" SEXP talvo_wl2_fit_object(SEXP run, SEXP grid, SEXP weight,
                                     SEXP target, SEXP weights, SEXP fitted,
                                     SEXP starts, SEXP spec, SEXP family) {
  const int m =
      talvo_r::decode_theta(run_field(run, "theta", REALSXP, -1), "theta");
  const int points = talvo_r::decode_points(grid, weight, target);
  // What the run held is fixed in the model record, not estimated.
  const talvo_r::Spec model = talvo_r::decode_spec(spec, m, "theta");
  talvo::Problem problem = talvo_r::spec_problem(model, points);
  const talvo_r::ParamLabels labels =
      talvo_r::decode_labels(family, model.family->name());
  const talvo::ThetaLayout& layout = problem.layout;
  const int n = problem.n;
  SEXP start_costs = run_field(run, "start_costs", REALSXP, -1);
  const R_xlen_t count = Rf_xlength(start_costs);
  if (count < 1 || count > 2147483647) {
    Rf_error("'run' must hold the costs of one or more starts");
  }
  SEXP best = run_field(run, "best_start", INTSXP, 1);
  if (INTEGER(best)[0] < 1 || INTEGER(best)[0] > count) {
    Rf_error("'run' names a best start out of range");
  }
  if (TYPEOF(starts) != REALSXP ||
      Rf_xlength(starts) != static_cast<R_xlen_t>(count) * m) {
    Rf_error("'starts' must hold the %.0f starts of %d values",
             static_cast<double>(count), m);
  }
  if (TYPEOF(fitted) != REALSXP || Rf_xlength(fitted) != n) {
    Rf_error("'fitted' must be a double vector of %d values", n);
  }
  if (weights != R_NilValue &&
      (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != n)) {
    Rf_error("'weights' must be NULL or a double vector of %d values", n);
  }
  SEXP shape = layout.shape_index >= 0 ? run_field(run, "shape", REALSXP, 1)
                                       : R_NilValue;
  SEXP c = run_field(run, "c", REALSXP, layout.p);
  SEXP rates = run_field(run, "rates", REALSXP, layout.k);
  SEXP cost = run_field(run, "cost", REALSXP, 1);
  static const SEXPTYPE kTypes[talvo_r::kOutcomeCount] = {
      INTSXP, INTSXP, STRSXP, STRSXP, LGLSXP, LGLSXP, LGLSXP, LGLSXP, LGLSXP};
  SEXP columns[talvo_r::kOutcomeCount];
  for (int i = 0; i < talvo_r::kOutcomeCount; ++i) {
    columns[i] = run_field(run, talvo_r::kOutcomeNames[i], kTypes[i], count);
  }

  int nprotect = 0;
  talvo_r::FitObject fit(problem, static_cast<int>(count),
                         weights != R_NilValue, &nprotect);
  copy_doubles(run_field(run, "theta", REALSXP, m), fit.out.theta);
  *fit.cost = REAL(cost)[0];
  copy_doubles(c, fit.out.coef);
  copy_doubles(fitted, fit.out.fitted);
  copy_doubles(rates, fit.out.rates);
  if (fit.out.shape != nullptr) *fit.out.shape = REAL(shape)[0];
  // starts is S x m, as the object keeps it.
  copy_doubles(starts, fit.starts);
  copy_doubles(start_costs, fit.start_costs);
  *fit.best_start = INTEGER(best)[0];
  for (int i = 0; i < talvo_r::kOutcomeCount; ++i) {
    fit.outcomes().set(talvo_r::kOutcomeNames[i], columns[i]);
  }
  // Residuals on the data's scale: target - fitted, as the native path
  // forms them.
  talvo_r::Protected guard;
  const double* y = talvo_r::values_of(target, n, &guard);
  nprotect += guard.count;
  fit.complete(y);
  SEXP out =
      fit.finish(R_NilValue, grid, weight, target, weights, spec, labels);
  UNPROTECT(nprotect);
  return out;
}

// The terms' order (1-based) of each row of a matrix of rates, one fit per
// row, by the rule of every fit's model record.
extern "C" SEXP talvo_wl2_term_orders(SEXP rates) {
  SEXP dims = Rf_getAttrib(rates, R_DimSymbol);
  if (TYPEOF(rates) != REALSXP || TYPEOF(dims) != INTSXP ||
      Rf_length(dims) != 2) {
    Rf_error("'rates' must be a double matrix, one fit per row");
  }
  const int rows = INTEGER(dims)[0];
  const int k = INTEGER(dims)[1];
  SEXP out = PROTECT(Rf_allocMatrix(INTSXP, rows, k));
  int* order = reinterpret_cast<int*>(
      R_alloc(static_cast<std::size_t>(k > 0 ? k : 1), sizeof(int)));
  const double* r = REAL(rates);
  for (int i = 0; i < rows; ++i) {
    talvo_r::term_order(r + i, rows, k, order);
    for (int j = 0; j < k; ++j) {
      INTEGER(out)[i + static_cast<std::ptrdiff_t>(rows) * j] = order[j] + 1;
    }
  }
  UNPROTECT(1);
  return out;
}
