// How a fit ended, decided and worded in one place: the stop codes and
// their sentences, when a search counts as converged by its own tests, and
// which of several starts wins.

#include <cmath>
#include <limits>

#include "phases.h"

namespace talvo {

const char* stop_code(StopReason reason) {
  switch (reason) {
    case StopReason::kNonFiniteData: return "non_finite_data";
    case StopReason::kFtol: return "ftol";
    case StopReason::kXtol: return "xtol";
    case StopReason::kMaxEvals: return "max_evals";
    case StopReason::kMaxIter: return "max_iter";
    case StopReason::kDamping: return "damping";
    case StopReason::kNothingToSearch: return "no_search";
  }
  return "unknown";
}

const char* stop_message(StopReason reason) {
  switch (reason) {
    case StopReason::kNonFiniteData:
      return "not fitted: the target holds a non-finite value";
    case StopReason::kFtol: return "relative decrease of the cost below ftol";
    case StopReason::kXtol: return "relative step size below xtol";
    case StopReason::kMaxEvals: return "evaluation limit (max_evals) reached";
    case StopReason::kMaxIter: return "iteration limit (max_iter) reached";
    case StopReason::kDamping:
      return "no step lowers the cost (damping limit reached)";
    case StopReason::kNothingToSearch:
      return "nothing to search (no parameters, or a limit below 1)";
  }
  return "unknown reason";
}

// Only a tolerance test ends a search at a minimum, and a search whose cost
// is not finite has found nothing, whatever stopped it.
bool search_converged(StopReason reason, double cost) {
  return (reason == StopReason::kFtol || reason == StopReason::kXtol) &&
         std::isfinite(cost);
}

CurveFit not_fitted() {
  return CurveFit{-1, FitResult{FitOutcome{0, 0, StopReason::kNonFiniteData},
                                std::numeric_limits<double>::quiet_NaN(), false,
                                false, false, false, false}};
}

bool beats(const StartRank& start, const StartRank& best) {
  if (std::isnan(start.cost)) return false;
  if (std::isnan(best.cost)) return true;
  if (start.pole != best.pole) return best.pole;
  return start.cost < best.cost;
}

int best_of(const StartRank* starts, int count) {
  int best = 0;
  for (int s = 1; s < count; ++s) {
    if (beats(starts[s], starts[best])) best = s;
  }
  return best;
}

}  // namespace talvo
