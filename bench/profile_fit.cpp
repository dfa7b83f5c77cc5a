// One fit, for callgrind and for the peak-memory measurement:
//   profile_fit N K POWER CONSTANT [NOISE]
// prints the cost, the evaluations, the heap peak of the fit and the bytes
// that the buffers the engine is built around need when they are all live
// at once: the workspace fields, the driver's buffers and the larger of the
// two phase scratch sets, with every column active (r = q = p).

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "counters.h"
#include "problem.h"

namespace {

std::size_t prescribed_bytes(std::size_t n, std::size_t m, std::size_t k,
                             std::size_t p) {
  const std::size_t r = p, q = p, d = sizeof(double);
  const std::size_t lwork = 64 * (m + 1) > 256 ? 64 * (m + 1) : 256;
  const std::size_t workspace =
      d * (n * k + n + n + k + n * p + p + n + n * m + p + n * p + lwork +
           3 * n * r + r);
  const std::size_t driver = d * (n * m + 3 * m * m + 4 * m) + d * m;  // + theta
  const std::size_t nnls = p + d * (p + n + p + n * p + n * q + q + n + q) +
                           sizeof(int) * q;
  const std::size_t jac = sizeof(int) * r + d * (r * r + n * p + n + 3 * r);
  return workspace + driver + (nnls > jac ? nnls : jac);
}

}  // namespace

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
  const bench::Problem pb = bench::make_problem(n, k, power, constant, noise, 7);

  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  std::vector<double> theta;
  talvo::FitWorkspace ws;
  bench::reset_counters();
  talvo::FitOutcome outcome;
  const double cost = bench::fit(pb, theta, ws, &outcome);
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
  const std::size_t m = pb.theta0.size();
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t p = kk + (constant ? 1 : 0);
  std::printf("heap_peak_bytes %zu prescribed_bytes %zu ratio %.3f\n",
              bench::heap_peak_bytes(), prescribed_bytes(n, m, kk, p),
              static_cast<double>(bench::heap_peak_bytes()) /
                  static_cast<double>(prescribed_bytes(n, m, kk, p)));
  std::printf("peak_rss_kib_before_fit %ld peak_rss_kib_after_fit %ld\n",
              before.ru_maxrss, after.ru_maxrss);
  return 0;
}
