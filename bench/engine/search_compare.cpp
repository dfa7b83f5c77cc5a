// The two searches side by side on the benchmark's problems, without R: per
// (n, k, power) class, steps, evaluations, engine time and final cost of
// the routine's search and the trust search, from the usual starts and from
// poor ones (every nonlinear parameter 1.5 off).
//   search_compare [SIZES...]   (default: 100 1000)
// Prints one row per problem and start, then a summary per size.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model_problem.h"
#include "talvo.h"

namespace {

struct Run {
  talvo::FitResult result;
  double seconds;
};

Run run(const talvo_support::ModelProblem& pb, std::vector<double> theta,
        talvo::SearchKind search) {
  talvo::FitControl control{1e-10, 1e-8, 500, 200};
  control.search = search;
  talvo::Workspace ws;
  const auto t0 = std::chrono::steady_clock::now();
  // Repeated so that a small fit is timed over some milliseconds.
  const int reps = pb.n() <= 1000 ? 20 : 2;
  talvo::FitResult r{};
  for (int i = 0; i < reps; ++i) {
    std::vector<double> th = theta;
    r = talvo::fit_curve(
        talvo::make_problem(pb.grid.data(), pb.weight.data(), pb.target.data(),
                            pb.n(), pb.m(), pb.power, pb.add_constant,
                            talvo::rational_terms()),
        th.data(), control, ws);
  }
  const auto t1 = std::chrono::steady_clock::now();
  return {r, std::chrono::duration<double>(t1 - t0).count() / reps};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 1000};
  std::printf(
      "n k power const noise start | marquardt: iter evals conv cost secs | "
      "trust: iter evals conv cost secs | rel\n");
  for (int n : sizes) {
    int conv[2] = {0, 0}, worse = 0, better = 0, total = 0;
    double secs[2] = {0, 0};
    long evals[2] = {0, 0};
    for (int k = 1; k <= 4; ++k) {
      for (int power = 0; power <= 2; ++power) {
        for (int add = 0; add <= 1; ++add) {
          for (double noise : {0.0, 0.02}) {
            const auto pb = talvo_support::model_problem(
                n, k, power, add != 0, noise, 1000u * n + 10u * k + power);
            for (int poor = 0; poor <= 1; ++poor) {
              std::vector<double> theta = pb.theta0;
              if (poor) {
                for (double& t : theta) t += 1.5;
              }
              const Run a = run(pb, theta, talvo::SearchKind::kMarquardt);
              const Run b = run(pb, theta, talvo::SearchKind::kTrust);
              // Relative to the routine's cost, floored at 1e-12 of the
              // target's half sum of squares: below that, costs are
              // rounding.
              double yy = 0.0;
              for (double y : pb.target) yy += y * y;
              const double floor = 0.5e-12 * yy;
              const double rel =
                  (b.result.cost - a.result.cost) /
                  (a.result.cost > floor ? a.result.cost : floor);
              std::printf(
                  "%d %d %d %d %.2f %s | %3lld %3lld %d %.6g %.2e | %3lld "
                  "%3lld %d %.6g %.2e | %+.2e %s %s\n",
                  n, k, power, add, noise, poor ? "poor" : "usual",
                  (long long)a.result.outcome.iterations,
                  (long long)a.result.outcome.evaluations, a.result.converged,
                  a.result.cost, a.seconds,
                  (long long)b.result.outcome.iterations,
                  (long long)b.result.outcome.evaluations, b.result.converged,
                  b.result.cost, b.seconds, rel,
                  talvo::stop_code(a.result.outcome.reason),
                  talvo::stop_code(b.result.outcome.reason));
              conv[0] += a.result.converged;
              conv[1] += b.result.converged;
              secs[0] += a.seconds;
              secs[1] += b.seconds;
              evals[0] += a.result.outcome.evaluations;
              evals[1] += b.result.outcome.evaluations;
              if (rel > 1e-6) ++worse;
              if (rel < -1e-6) ++better;
              ++total;
            }
          }
        }
      }
    }
    std::printf(
        "n=%d: %d problems; converged %d (marquardt) %d (trust); evaluations "
        "%ld %ld; seconds %.3f %.3f; trust worse by >1e-6: %d, better: %d\n",
        n, total, conv[0], conv[1], evals[0], evals[1], secs[0], secs[1], worse,
        better);
  }
  return 0;
}
