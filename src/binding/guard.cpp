/*
 * Names a fit in plain words for messages, turns the exception being handled into a failed run
 * status with a message, and after guarded work unprotects the R objects and then raises the
 * status's error or interrupt, or returns the result.
 */
#include "guard.h"

#include <cstdio>
#include <exception>
#include <new>

namespace talvo_r {

// Each phrase is left out when its count is 1: with 2 curves and 3 starts it reads "a fit of 2
// curves of n points and m parameters from 3 starts each".
void describe_fit(const talvo::Problem& problem, char* what, std::size_t size,
                  int starts, int curves) {
  char of_curves[40] = "";
  char from_starts[40] = "";
  if (curves > 1)
    std::snprintf(of_curves, sizeof of_curves, "%d curves of ", curves);
  if (starts > 1) {
    std::snprintf(from_starts, sizeof from_starts, " from %d starts%s", starts,
                  curves > 1 ? " each" : "");
  }
  std::snprintf(what, size, "a fit of %s%d points and %d parameters%s",
                of_curves, problem.n, problem.layout.m, from_starts);
}

void describe_failure(const char* what, RunStatus* status) noexcept {
  status->state = RunStatus::kFailed;
  char* message = status->message;
  const std::size_t size = sizeof status->message;
  try {
    // Rethrows the exception currently being handled, so this must run inside a catch block;
    // std::bad_alloc is caught before std::exception, which it derives from.
    throw;
  } catch (const std::bad_alloc&) {
    std::snprintf(message, size, "not enough memory for %s", what);
  } catch (const std::exception& e) {
    std::snprintf(message, size, "%s failed: %s", what, e.what());
  } catch (...) {
    std::snprintf(message, size, "%s failed with an unknown exception", what);
  }
}

SEXP finish(const RunStatus& status, int nprotect, SEXP result) {
  // Unprotects before raising an error or interrupt, since neither of those returns here.
  UNPROTECT(nprotect);
  if (status.state == RunStatus::kFailed) Rf_error("%s", status.message);
  if (status.state == RunStatus::kInterrupted) {
    raise_interrupt();
    return R_NilValue;  // reached only if the interrupt was resumed
  }
  return result;
}

}  // namespace talvo_r
