// The routines' results: a named list whose elements are allocated in the
// first stage and whose storage the C++ work fills in the second, and the
// one record of how fits ended, the same in every routine.

#ifndef TALVO_BINDING_RESULT_H_
#define TALVO_BINDING_RESULT_H_

#define R_NO_REMAP
#include <Rinternals.h>

#include "../engine/talvo.h"

namespace talvo_r {

// The names of OutcomeColumns, in their order in every result.
constexpr int kOutcomeCount = 9;
extern const char* const kOutcomeNames[kOutcomeCount];

// A named list with the given element names and, with_outcome, those of
// OutcomeColumns, placed before names[outcome_at] (at the end by default).
// It protects itself once, counted in *nprotect, and every element is
// protected by being in it.  Asking for a name that is not in the list is
// an internal error.
class ResultList {
 public:
  ResultList(const char* const* names, int count, bool with_outcome,
             int* nprotect, int outcome_at = -1);
  SEXP sexp() const { return list_; }
  double* real(const char* name, R_xlen_t length);
  double* matrix(const char* name, int rows, int cols);
  int* integer(const char* name, R_xlen_t length);
  int* logical(const char* name, R_xlen_t length);
  SEXP set(const char* name, SEXP value);
  SEXP get(const char* name) const;

 private:
  int index(const char* name) const;
  SEXP list_;
  // Where the next lookup starts: routines mostly fill a list in order.
  mutable int next_ = 0;
  const char* const* names_;
  int count_;
  int at_;
  int outcome_;
};

// How `count` fits ended: iterations and evaluations (integer; NA for a
// curve not fitted), stop_code and stop_message (character: the engine's
// code and sentence), converged, pole, clamped, too_few_points and
// badly_scaled (logical; see talvo::FitResult).  The numbers are written
// during the work (no R API), the text afterwards.
class OutcomeColumns {
 public:
  // The bytes of the columns of `count` outcomes: seven numbers and flags,
  // the scratch reasons and the two columns of strings.
  static double bytes(double count) {
    return count * (8.0 * 4.0 + 2.0 * static_cast<double>(sizeof(SEXP)));
  }
  OutcomeColumns(ResultList& list, R_xlen_t count, int* nprotect);
  void write(R_xlen_t i, const talvo::FitResult& result);
  // The third stage, after a completed run: stop_code and stop_message.
  void write_text() const;

 private:
  int* iterations_;
  int* evaluations_;
  int* converged_;
  int* pole_;
  int* clamped_;
  int* too_few_points_;
  int* badly_scaled_;
  int* reasons_;  // scratch, not in the list
  SEXP code_;
  SEXP message_;
  R_xlen_t count_;
};

}  // namespace talvo_r

#endif  // TALVO_BINDING_RESULT_H_
