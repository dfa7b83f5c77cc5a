// The rate spectrum: the nonnegative fit of a dictionary of many terms at
// fixed log-rates (and a fixed shape logit), one NNLS solve per curve and
// no search.  Its few nonzero amplitudes say where the rates of a fit lie,
// which is what a fit without starting values needs.
//
// The design is built once for every curve, by the design phase of an
// evaluation, so each column is the very double a fit would form.  A ridge
// penalty lambda |s|^2 on the amplitudes of the column-normalised terms
// (the constant column is not penalised) is solved as the NNLS of the
// design stacked on sqrt(lambda) times the identity rows, against the
// target stacked on zeros: the same solver, a taller problem.

#include <cmath>
#include <vector>

#include "phases.h"

namespace talvo {

void spectrum_fit(const Problem& pb, const double* theta, const double* targets,
                  int curves, double ridge, double* coef, double* cost,
                  double* norms, const InterruptPoll* interrupt) {
  const ThetaLayout& layout = pb.layout;
  const std::size_t rows = elements(pb.n);
  const std::size_t cols = elements(layout.p);
  const std::size_t terms = elements(layout.k);
  FitWorkspace ws;
  ws.meter.poll = interrupt;
  build_design(pb, theta, ws);
  for (std::size_t j = 0; j < cols; ++j) norms[j] = ws.col_scale[j];

  // The problem the solver sees: the design's rows, then with a penalty
  // one row per term.
  const bool penalised = ridge > 0.0;
  const std::size_t tall = penalised ? rows + terms : rows;
  Problem solve = pb;
  solve.n = static_cast<int>(tall);
  FitWorkspace solver;
  solver.meter.poll = interrupt;
  size_lapack_work(solver.lapack_work, layout.m);
  solver.col_scale = ws.col_scale;
  if (penalised) {
    const double root = std::sqrt(ridge);
    grow(solver.design_scaled, tall * cols, solver.meter);
    for (std::size_t j = 0; j < cols; ++j) {
      const double* from = ws.design_scaled.data() + rows * j;
      double* to = solver.design_scaled.data() + tall * j;
      for (std::size_t i = 0; i < rows; ++i) to[i] = from[i];
      for (std::size_t i = 0; i < terms; ++i) {
        to[rows + i] = (i == j) ? root : 0.0;
      }
      solver.meter.add(tall);
    }
  } else {
    solver.design_scaled = ws.design_scaled;
  }
  std::vector<double> target(tall, 0.0);
  for (int c = 0; c < curves; ++c) {
    const double* y = targets + rows * elements(c);
    for (std::size_t i = 0; i < rows; ++i) target[i] = y[i];
    solve.target = target.data();
    nnls_solve(solve, solver);
    double* out = coef + cols * elements(c);
    for (std::size_t j = 0; j < cols; ++j) out[j] = solver.coef[j];
    // The cost of the data rows alone, at the penalised amplitudes: the
    // residual as a fit forms it.
    ws.coef = solver.coef;
    Problem data = pb;
    data.target = y;
    form_residual(data, ws);
    const double s = sum_of_squares(ws.residual);
    cost[c] = ws.residual.empty() ? 0.0 : s * 0.5;
  }
}

}  // namespace talvo
