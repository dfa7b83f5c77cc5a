// Benchmark problems of the model itself: k rational terms with log-rates
// spread over [-1, 2] on a grid in (0, 1.2] (no pole for log-rates >= -1),
// an optional shape factor with logit 0.3, positive coefficients, optional
// constant column, optional relative noise; the start is 0.5 away from the
// true parameters, alternately above and below.

#ifndef TALVO_BENCH_PROBLEM_H_
#define TALVO_BENCH_PROBLEM_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "talvo.h"

namespace bench {

struct Problem {
  int n = 0;
  int power = 0;
  bool add_constant = false;
  std::vector<double> grid, weight, target, theta0;
};

inline Problem make_problem(int n, int k, int power, bool add_constant,
                            double noise, std::uint64_t seed) {
  std::uint64_t state = seed;
  auto uniform = [&state]() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
  };
  Problem pb;
  pb.n = n;
  pb.power = power;
  pb.add_constant = add_constant;
  std::vector<double> rate(k), c(k);
  for (int j = 0; j < k; ++j) {
    rate[j] = -1.0 + 3.0 * (j + 0.5) / k;
    c[j] = 0.5 + uniform();
  }
  const double logit = 0.3;
  const double a = 1.0 / (std::exp(-logit) + 1.0);
  for (int i = 0; i < n; ++i) {
    const double x = 1.2 * (i + 1) / n;
    const double w = 0.5 + uniform();
    double y = add_constant ? 0.2 * w : 0.0;
    double s = 1.0;
    for (int e = 0; e < power; ++e) s = s * (x / (x * (a - 1.0) + 1.0));
    for (int j = 0; j < k; ++j) {
      y = y + c[j] * w * s * x / (1.0 + x * (std::exp(rate[j]) - 1.0));
    }
    double z = 0.0;
    for (int e = 0; e < 12; ++e) z = z + uniform();
    pb.grid.push_back(x);
    pb.weight.push_back(w);
    pb.target.push_back(y * (1.0 + noise * (z - 6.0)));
  }
  if (power >= 1) pb.theta0.push_back(logit - 0.5);
  for (int j = 0; j < k; ++j) pb.theta0.push_back(rate[j] + ((j % 2) ? -0.5 : 0.5));
  return pb;
}

// The whole fit of talvo_wl2_lm without R, on a fresh workspace.  Returns
// the cost; the search's outcome goes to *outcome when it is not null.
inline double fit(const Problem& pb, std::vector<double>& theta,
                  talvo::FitWorkspace& ws,
                  talvo::FitOutcome* outcome = nullptr) {
  const int m = static_cast<int>(pb.theta0.size());
  const talvo::FitControl control{1e-10, 1e-10, 200, 100};
  theta = pb.theta0;
  ws = talvo::FitWorkspace();
  const talvo::FitOutcome o = talvo::fit_curve(
      pb.grid.data(), pb.weight.data(), pb.target.data(), pb.n, theta.data(),
      m, pb.power, pb.add_constant, control, ws);
  if (outcome != nullptr) *outcome = o;
  return talvo::fit_cost(ws);
}

}  // namespace bench

#endif  // TALVO_BENCH_PROBLEM_H_
