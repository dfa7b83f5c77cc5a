// The benchmarks' problems are those of the frozen results
// (tests/support/model_problem.h); this adds the fit they time.

#ifndef TALVO_BENCH_PROBLEM_H_
#define TALVO_BENCH_PROBLEM_H_

#include <vector>

#include "model_problem.h"
#include "talvo.h"

namespace bench {

using Problem = talvo_support::ModelProblem;
using talvo_support::model_problem;

// The whole fit of talvo_wl2_lm without R, on a fresh workspace.  Returns
// the cost; the search's outcome goes to *outcome when it is not null.
inline double fit(const Problem& pb, std::vector<double>& theta,
                  talvo::FitWorkspace& ws,
                  talvo::FitOutcome* outcome = nullptr) {
  const int m = pb.m();
  const talvo::FitControl control{1e-10, 1e-10, 200, 100};
  theta = pb.theta0;
  ws = talvo::FitWorkspace();
  const talvo::FitOutcome o = talvo::fit_curve(
      pb.grid.data(), pb.weight.data(), pb.target.data(), pb.n(), theta.data(),
      m, pb.power, pb.add_constant, control, ws);
  if (outcome != nullptr) *outcome = o;
  return talvo::fit_cost(ws);
}

}  // namespace bench

#endif  // TALVO_BENCH_PROBLEM_H_
