// Problems of the model itself, drawn the same on every machine: k rational
// terms with log-rates spread over [-1, 2] on a grid in (0, 1.2] (no pole
// for log-rates >= -1), a shape factor with logit 0.3 when power >= 1,
// positive coefficients, an optional constant column and relative noise;
// the start is 0.5 away from the true parameters, alternately above and
// below.  The frozen results and the engine benchmarks fit these problems:
// any change to the draws or the arithmetic here changes recorded bits.

#ifndef TALVO_TESTS_SUPPORT_MODEL_PROBLEM_H_
#define TALVO_TESTS_SUPPORT_MODEL_PROBLEM_H_

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvo_support {

// splitmix64, so that the problems depend on no library's generator or
// distributions.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform on [0, 1), from 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }

  // Roughly normal with variance 1, from a sum of twelve uniforms: plain
  // arithmetic only.
  double noise() {
    double s = 0.0;
    for (int i = 0; i < 12; ++i) s = s + uniform();
    return s - 6.0;
  }

 private:
  std::uint64_t state_;
};

struct ModelProblem {
  std::vector<double> grid, weight, target, theta0;
  int power = 0;
  bool add_constant = false;
  int n() const { return static_cast<int>(grid.size()); }
  int m() const { return static_cast<int>(theta0.size()); }
};

// n points, k terms, noise the relative size of the noise.  The noise is
// drawn even when noise is 0, so that exact data has the weights and
// coefficients of its noisy twin.
inline ModelProblem model_problem(int n, int k, int power, bool add_constant,
                                  double noise, std::uint64_t seed) {
  SplitMix64 rng(seed);
  ModelProblem pb;
  pb.power = power;
  pb.add_constant = add_constant;
  std::vector<double> rate(k), c(k);
  for (int j = 0; j < k; ++j) {
    rate[j] = -1.0 + 3.0 * (j + 0.5) / k;
    c[j] = 0.5 + rng.uniform();
  }
  const double logit = 0.3;
  const double a = 1.0 / (std::exp(-logit) + 1.0);
  for (int i = 0; i < n; ++i) {
    const double x = 1.2 * (i + 1) / n;
    const double w = 0.5 + rng.uniform();
    double y = add_constant ? 0.2 * w : 0.0;
    double s = 1.0;
    if (power >= 1) {
      const double u = x / (x * (a - 1.0) + 1.0);
      for (int e = 0; e < power; ++e) s = s * u;
    }
    for (int j = 0; j < k; ++j) {
      const double b = std::exp(rate[j]);
      y = y + c[j] * w * s * x / (1.0 + x * (b - 1.0));
    }
    pb.grid.push_back(x);
    pb.weight.push_back(w);
    pb.target.push_back(y * (1.0 + noise * rng.noise()));
  }
  if (power >= 1) pb.theta0.push_back(logit - 0.5);
  for (int j = 0; j < k; ++j) {
    pb.theta0.push_back(rate[j] + ((j % 2) ? -0.5 : 0.5));
  }
  return pb;
}

}  // namespace talvo_support

#endif  // TALVO_TESTS_SUPPORT_MODEL_PROBLEM_H_
