#include "result.h"

#include <cstring>

#include "decode.h"

namespace talvo_r {

const char* const kOutcomeNames[kOutcomeCount] = {
    "iterations", "evaluations", "stop_code",      "stop_message", "converged",
    "pole",       "clamped",     "too_few_points", "badly_scaled"};

namespace {

// The names of the lists of one shape (the routines' name arrays are
// static), made once and kept for the session: every result of that shape
// shares them, as R lets objects share an attribute it will copy before
// changing.  A small fast fit would otherwise spend a tenth of its time
// looking its names up.
struct Labels {
  const char* const* names;
  int count;
  int outcome;
  int at;
  SEXP labels;
};
Labels cached[16];
int cached_count = 0;

SEXP labels_of(const char* const* names, int count, int outcome, int at) {
  for (int c = 0; c < cached_count; ++c) {
    const Labels& l = cached[c];
    if (l.names == names && l.count == count && l.outcome == outcome &&
        l.at == at) {
      return l.labels;
    }
  }
  const int total = count + outcome;
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, total));
  for (int i = 0; i < total; ++i) {
    const char* name = i < at             ? names[i]
                       : i < at + outcome ? kOutcomeNames[i - at]
                                          : names[i - outcome];
    SET_STRING_ELT(labels, i, Rf_mkChar(name));
  }
  if (cached_count < 16) {
    R_PreserveObject(labels);
    MARK_NOT_MUTABLE(labels);
    cached[cached_count++] = Labels{names, count, outcome, at, labels};
  }
  UNPROTECT(1);
  return labels;
}

// The codes and sentences of the stop reasons, as CHARSXPs kept for the
// session.
SEXP reason_text(bool messages) {
  static SEXP text[2] = {nullptr, nullptr};
  SEXP& t = text[messages ? 1 : 0];
  if (t == nullptr) {
    t = Rf_allocVector(STRSXP, talvo::kStopReasonCount);
    R_PreserveObject(t);
    for (int r = 0; r < talvo::kStopReasonCount; ++r) {
      const talvo::StopReason reason = static_cast<talvo::StopReason>(r);
      SET_STRING_ELT(t, r,
                     Rf_mkChar(messages ? talvo::stop_message(reason)
                                        : talvo::stop_code(reason)));
    }
  }
  return t;
}

}  // namespace

ResultList::ResultList(const char* const* names, int count, bool with_outcome,
                       int* nprotect, int outcome_at)
    : names_(names), count_(count), at_(0), outcome_(0) {
  outcome_ = with_outcome ? kOutcomeCount : 0;
  at_ = outcome_at < 0 || outcome_at > count ? count : outcome_at;
  list_ = PROTECT(Rf_allocVector(VECSXP, count + outcome_));
  ++*nprotect;
  Rf_setAttrib(list_, R_NamesSymbol, labels_of(names, count, outcome_, at_));
}

int ResultList::index(const char* name) const {
  const int total = count_ + outcome_;
  for (int step = 0; step < total; ++step) {
    const int i = (next_ + step) % total;
    const char* label = i < at_              ? names_[i]
                        : i < at_ + outcome_ ? kOutcomeNames[i - at_]
                                             : names_[i - outcome_];
    if (label == name || std::strcmp(label, name) == 0) {
      next_ = (i + 1) % total;
      return i;
    }
  }
  Rf_error("internal error: the result has no element '%s'", name);
  return -1;
}

SEXP ResultList::get(const char* name) const {
  return VECTOR_ELT(list_, index(name));
}

SEXP ResultList::set(const char* name, SEXP value) {
  SET_VECTOR_ELT(list_, index(name), value);
  return value;
}

double* ResultList::real(const char* name, R_xlen_t length) {
  return REAL(set(name, Rf_allocVector(REALSXP, length)));
}

double* ResultList::matrix(const char* name, int rows, int cols) {
  return REAL(set(name, Rf_allocMatrix(REALSXP, rows, cols)));
}

int* ResultList::integer(const char* name, R_xlen_t length) {
  return INTEGER(set(name, Rf_allocVector(INTSXP, length)));
}

int* ResultList::logical(const char* name, R_xlen_t length) {
  return LOGICAL(set(name, Rf_allocVector(LGLSXP, length)));
}

OutcomeColumns::OutcomeColumns(ResultList& list, R_xlen_t count, int* nprotect)
    : count_(count) {
  iterations_ = list.integer("iterations", count);
  evaluations_ = list.integer("evaluations", count);
  converged_ = list.logical("converged", count);
  pole_ = list.logical("pole", count);
  clamped_ = list.logical("clamped", count);
  too_few_points_ = list.logical("too_few_points", count);
  badly_scaled_ = list.logical("badly_scaled", count);
  code_ = list.set("stop_code", Rf_allocVector(STRSXP, count));
  message_ = list.set("stop_message", Rf_allocVector(STRSXP, count));
  SEXP reasons = PROTECT(Rf_allocVector(INTSXP, count));
  ++*nprotect;
  reasons_ = INTEGER(reasons);
  // Every entry is written by the work; until then none may index past the
  // reasons in write_text.
  for (R_xlen_t i = 0; i < count; ++i) reasons_[i] = 0;
}

void OutcomeColumns::write(R_xlen_t i, const talvo::FitResult& result) {
  const bool fitted =
      result.outcome.reason != talvo::StopReason::kNonFiniteData;
  iterations_[i] = fitted ? count_or_na(result.outcome.iterations) : NA_INTEGER;
  evaluations_[i] =
      fitted ? count_or_na(result.outcome.evaluations) : NA_INTEGER;
  converged_[i] = result.converged ? 1 : 0;
  pole_[i] = result.pole ? 1 : 0;
  clamped_[i] = result.clamped ? 1 : 0;
  too_few_points_[i] = result.too_few_points ? 1 : 0;
  badly_scaled_[i] = result.badly_scaled ? 1 : 0;
  reasons_[i] = static_cast<int>(result.outcome.reason);
}

void OutcomeColumns::write_text() const {
  // One string of each kind per reason, shared by every fit that ended so.
  SEXP codes = reason_text(false);
  SEXP messages = reason_text(true);
  for (R_xlen_t i = 0; i < count_; ++i) {
    SET_STRING_ELT(code_, i, STRING_ELT(codes, reasons_[i]));
    SET_STRING_ELT(message_, i, STRING_ELT(messages, reasons_[i]));
  }
}

}  // namespace talvo_r
