// One fit, for callgrind and for the peak-memory measurement:
//   profile_fit N K POWER CONSTANT [NOISE]
// prints the cost, the evaluations, the search's outcome, the heap peak of
// the fit against talvo::fit_peak_bytes (the estimate the memory guard
// uses; ratio = estimate / heap peak), and the process's peak resident set
// before and after the fit.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "counters.h"
#include "problem.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s N K POWER CONSTANT [NOISE]\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int k = std::atoi(argv[2]);
  const int power = std::atoi(argv[3]);
  const bool constant = std::atoi(argv[4]) != 0;
  const double noise = argc > 5 ? std::atof(argv[5]) : 0.01;
  const bench::Problem pb =
      bench::model_problem(n, k, power, constant, noise, 7);

  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  std::vector<double> theta;
  bench::reset_counters();
  talvo::FitOutcome outcome;
  const double cost = bench::fit(pb, theta, &outcome);
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  std::printf("cost %.17g evaluations %ld qr_factorisations %ld\n", cost,
              bench::evaluations(), bench::factorisations());
  // Trials of the search: every evaluation it made but the first.
  const long trials = static_cast<long>(outcome.evaluations) - 1;
  std::printf("accepted_steps %ld search_trials %ld rejected %.1f%% stop %s\n",
              static_cast<long>(outcome.iterations), trials,
              trials > 0 ? 100.0 * (trials - outcome.iterations) / trials : 0.0,
              talvo::stop_code(outcome.reason));
  const double estimate = talvo::fit_peak_bytes(
      n, static_cast<double>(pb.theta0.size()), k + (constant ? 1 : 0));
  std::printf("heap_peak_bytes %zu fit_peak_bytes %.0f ratio %.3f\n",
              bench::heap_peak_bytes(), estimate,
              estimate / static_cast<double>(bench::heap_peak_bytes()));
  std::printf("peak_rss_kib_before_fit %ld peak_rss_kib_after_fit %ld\n",
              before.ru_maxrss, after.ru_maxrss);
  return 0;
}
