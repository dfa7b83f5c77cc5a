#include "result.h"

#include <cstring>

#include "decode.h"

namespace talvo_r {

namespace {

const char* const kOutcomeNames[] = {
    "iterations", "evaluations", "stop_code",      "stop_message", "converged",
    "pole",       "clamped",     "too_few_points", "badly_scaled"};
const int kOutcomeCount = 9;

}  // namespace

ResultList::ResultList(const char* const* names, int count, bool with_outcome,
                       int* nprotect) {
  const int total = count + (with_outcome ? kOutcomeCount : 0);
  list_ = PROTECT(Rf_allocVector(VECSXP, total));
  ++*nprotect;
  SEXP labels = Rf_allocVector(STRSXP, total);
  Rf_setAttrib(list_, R_NamesSymbol, labels);
  for (int i = 0; i < total; ++i) {
    const char* name = i < count ? names[i] : kOutcomeNames[i - count];
    SET_STRING_ELT(labels, i, Rf_mkChar(name));
  }
}

int ResultList::index(const char* name) const {
  SEXP labels = Rf_getAttrib(list_, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(labels); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(labels, i)), name) == 0) {
      return static_cast<int>(i);
    }
  }
  Rf_error("internal error: the result has no element '%s'", name);
  return -1;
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
  SEXP codes = PROTECT(Rf_allocVector(STRSXP, talvo::kStopReasonCount));
  SEXP messages = PROTECT(Rf_allocVector(STRSXP, talvo::kStopReasonCount));
  for (int r = 0; r < talvo::kStopReasonCount; ++r) {
    const talvo::StopReason reason = static_cast<talvo::StopReason>(r);
    SET_STRING_ELT(codes, r, Rf_mkChar(talvo::stop_code(reason)));
    SET_STRING_ELT(messages, r, Rf_mkChar(talvo::stop_message(reason)));
  }
  for (R_xlen_t i = 0; i < count_; ++i) {
    SET_STRING_ELT(code_, i, STRING_ELT(codes, reasons_[i]));
    SET_STRING_ELT(message_, i, STRING_ELT(messages, reasons_[i]));
  }
  UNPROTECT(2);
}

}  // namespace talvo_r
