// The longest stretch of work between two interrupt polls, which bounds how
// long Ctrl-C waits: fits (a first evaluation with the Jacobian and a few
// steps of the search) and model evaluations across n up to 4e6 points and
// up to 200 terms, and a power of 2^31 - 1.  The poll answers no; it only
// records the time since it was last asked.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTALVO_BENCH=ON
//   cmake --build build/bench -j2 --target poll_gaps
//   build/bench/bench/engine/poll_gaps [quick]
//
// Each line: the case, its wall time, how often the poll was asked, and the
// longest gap.  "quick" runs the smaller cases only.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "model_problem.h"
#include "talvo.h"

namespace {

using Clock = std::chrono::steady_clock;

struct GapPoll {
  Clock::time_point last;
  double longest = 0.0;
  long asked = 0;
  static bool pending(void* context) {
    GapPoll* self = static_cast<GapPoll*>(context);
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double>(now - self->last).count();
    if (gap > self->longest) self->longest = gap;
    self->last = now;
    ++self->asked;
    return false;
  }
};

struct Case {
  const char* what;
  int n;
  int k;
  int power;
  bool model;  // model values with derivatives instead of a fit
};

void run(const Case& c) {
  talvo_support::ModelProblem mp =
      talvo_support::model_problem(c.n, c.k, c.power, true, 0.01, 5);
  const talvo::Problem pb = talvo::make_problem(
      mp.grid.data(), mp.weight.data(), mp.target.data(), mp.n(), mp.m(),
      mp.power, mp.add_constant, talvo::rational_terms());
  GapPoll gaps;
  const talvo::InterruptPoll poll{&GapPoll::pending, &gaps};
  // The outputs exist before the work, as R allocates a routine's result
  // before it starts, and no page of them is touched yet (new double[]
  // leaves them uninitialised, as R does).
  const std::size_t n = static_cast<std::size_t>(c.n);
  std::vector<double> coef(pb.layout.p, 1.0);
  std::unique_ptr<double[]> fitted(c.model ? new double[n] : nullptr);
  std::unique_ptr<double[]> d_theta(
      c.model ? new double[n * pb.layout.m] : nullptr);
  const Clock::time_point start = Clock::now();
  gaps.last = start;
  if (c.model) {
    talvo::model_values(pb, mp.theta0.data(), coef.data(),
                        {fitted.get(), nullptr, nullptr, d_theta.get(),
                         nullptr, nullptr},
                        &poll);
  } else {
    std::vector<double> theta = mp.theta0;
    talvo::Workspace ws(&poll);
    talvo::fit_curve(pb, theta.data(), {0.0, 0.0, 3, 2}, ws);
  }
  GapPoll::pending(&gaps);  // the stretch from the last poll to the end
  const double total =
      std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-44s %8.2f s %9ld polls  longest gap %7.1f ms\n", c.what,
              total, gaps.asked, 1e3 * gaps.longest);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
  const Case cases[] = {
      {"fit, n = 1e5, 4 terms", 100000, 4, 0, false},
      {"fit, n = 1e5, 20 terms, power 2", 100000, 20, 2, false},
      {"fit, n = 2e4, 200 terms", 20000, 200, 0, false},
      {"model, n = 1e6, 8 terms, power 0", 1000000, 8, 0, true},
      {"fit, n = 4e6, 4 terms", 4000000, 4, 0, false},
      {"fit, n = 5e5, 20 terms, power 2", 500000, 20, 2, false},
      {"fit, n = 1e5, 200 terms", 100000, 200, 0, false},
      {"model, n = 4e6, 4 terms, power 0", 4000000, 4, 0, true},
  };
  for (const Case& c : cases) {
    if (quick && static_cast<double>(c.n) * (c.k + 2) > 3e6) continue;
    run(c);
  }
  // One point whose shape factor takes 2^31 - 1 products, the search held.
  {
    const double one = 1.0;
    const std::vector<double> theta0 = {20.0, 0.0};
    std::vector<double> theta = theta0;
    GapPoll gaps;
    const talvo::InterruptPoll poll{&GapPoll::pending, &gaps};
    const Clock::time_point start = Clock::now();
    gaps.last = start;
    talvo::Workspace ws(&poll);
    talvo::fit_curve(talvo::make_problem(&one, &one, &one, 1, 2, 2147483647,
                                         false, talvo::rational_terms()),
                     theta.data(), {0.0, 0.0, 1, 0}, ws);
    GapPoll::pending(&gaps);
    std::printf("%-44s %8.2f s %9ld polls  longest gap %7.1f ms\n",
                "fit, 1 point, power 2^31 - 1",
                std::chrono::duration<double>(Clock::now() - start).count(),
                gaps.asked, 1e3 * gaps.longest);
  }
  return 0;
}
