// The one way every routine crosses between R and C++.
//
// Two kinds of non-local exit meet at this boundary and must not cross each
// other: an R error unwinds with longjmp and skips C++ destructors, and a
// C++ exception that reaches R aborts the process.  So every routine runs
// in three stages:
//  1. with only plain values alive, it decodes its arguments (decode.h),
//     checks the memory the work will need (memory.h) and allocates its
//     result (result.h); an R error raised there leaks nothing;
//  2. run_guarded runs the C++ work, which writes into the result's
//     storage and calls no R API but the interrupt poll (which cannot
//     jump); no exception leaves it;
//  3. once every C++ object of the work is gone, finish turns what the run
//     left into an R error or R's interrupt, or returns the result.

#ifndef TALVO_BINDING_GUARD_H_
#define TALVO_BINDING_GUARD_H_

#define R_NO_REMAP
#include <Rinternals.h>

#include <type_traits>
#include <utility>

#include "../engine/talvo.h"
#include "interrupt.h"

namespace talvo_r {

// What a guarded run leaves for the third stage: plain values only.
struct RunStatus {
  enum State { kDone, kInterrupted, kFailed } state;
  char message[256];
};

// Call only inside a catch block: fills `status` with what the exception
// being handled says about `what` (for example "a fit of 100 points and 3
// parameters").
void describe_failure(const char* what, RunStatus* status) noexcept;

// Stage 2.  work(poll) does the C++ work, asking `poll` now and then
// whether the user wants to stop; it stops for an interrupt by throwing
// talvo::Interrupted, as the engine does, and returns nothing.
template <typename Work>
RunStatus run_guarded(const char* what, Work&& work) noexcept {
  static_assert(
      std::is_void<decltype(work(
          std::declval<const talvo::InterruptPoll*>()))>::value,
      "work stops for an interrupt by throwing talvo::Interrupted and "
      "returns nothing");
  RunStatus status;
  status.state = RunStatus::kDone;
  status.message[0] = '\0';
  InterruptWatch watch;
  try {
    work(watch.poll());
  } catch (const talvo::Interrupted&) {
    status.state = RunStatus::kInterrupted;
  } catch (...) {
    describe_failure(what, &status);
  }
  return status;
}

// "a fit of 100 points and 3 parameters": how the fitting routines name
// their work in failure messages; with several starts or curves, "a fit of
// 40 curves of 100 points and 3 parameters from 8 starts (each)", as a
// guard that refuses them may refuse them for their number.
void describe_fit(const talvo::Problem& problem, char* what, std::size_t size,
                  int starts = 1, int curves = 1);

// Stage 3: unprotects the routine's `nprotect` objects, then raises the
// failure as an R error or signals R's interrupt, or returns `result`.
SEXP finish(const RunStatus& status, int nprotect, SEXP result);

}  // namespace talvo_r

#endif  // TALVO_BINDING_GUARD_H_
