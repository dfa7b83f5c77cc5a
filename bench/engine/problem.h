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

// The whole fit of talvo_wl2_lm without R, on a workspace of its own.  Returns
// the cost; the search's outcome goes to *outcome when it is not null.
// BENCH_API says which engine interface this is built against, so that
// bench/engine/instructions.sh can build earlier revisions: 2 (the default)
// a Problem and an opaque Workspace, 1 fit_curve over the raw arguments.
#ifndef BENCH_API
#define BENCH_API 2
#endif
inline double fit(const Problem& pb, std::vector<double>& theta,
                  talvo::FitOutcome* outcome = nullptr) {
  const int m = pb.m();
  const talvo::FitControl control{1e-10, 1e-10, 200, 100};
  theta = pb.theta0;
#if BENCH_API >= 2
  talvo::Workspace ws;
  const talvo::FitResult r = talvo::fit_curve(
      talvo::make_problem(pb.grid.data(), pb.weight.data(), pb.target.data(),
                          pb.n(), m, pb.power, pb.add_constant,
                          talvo::rational_terms()),
      theta.data(), control, ws);
  if (outcome != nullptr) *outcome = r.outcome;
  return r.cost;
#else
  talvo::FitWorkspace ws;
  const talvo::FitOutcome o = talvo::fit_curve(
      pb.grid.data(), pb.weight.data(), pb.target.data(), pb.n(), theta.data(),
      m, pb.power, pb.add_constant, control, ws);
  if (outcome != nullptr) *outcome = o;
  return talvo::fit_cost(ws);
#endif
}

}  // namespace bench

#endif  // TALVO_BENCH_PROBLEM_H_
