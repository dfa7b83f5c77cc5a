// Google Benchmark of the engine: one evaluation with and without the
// Jacobian, and a whole fit (first evaluation, search, final evaluation),
// over n, the number of terms k, the power (0 or 2) and the constant column.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTALVO_BENCH=ON
//   cmake --build build/bench -j2 --target engine_bench
//   build/bench/bench/engine/engine_bench --benchmark_filter=Fit
//
// Counters: evals and qr (evaluate_fit and dgeqrf_ calls per fit), and
// items_per_second in points.
//
// The engine keeps its scratch in the workspace, so evaluations on one
// workspace allocate nothing.  Engines before that allocated their scratch
// per evaluation; with glibc's start-up thresholds a block above 128 KiB
// was then mapped afresh or the heap top given back after each
// evaluation, and the next one paid a page fault per 4 KiB touched.  The
// program raises glibc's thresholds at start as an R session's collector
// does (up to glibc's 32 MiB ceiling, above which blocks are always
// mapped); TALVO_BENCH_DEFAULT_MALLOC=1 keeps the start-up values, which is
// the fair setting when comparing with such an engine.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "counters.h"
#include "phases.h"
#include "problem.h"

namespace {

bench::Problem problem_for(const benchmark::State& state) {
  return bench::model_problem(
      static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
      static_cast<int>(state.range(2)), state.range(3) != 0, 0.01, 7);
}

void evaluate(benchmark::State& state, bool need_jacobian) {
  const bench::Problem pb = problem_for(state);
  const int m = static_cast<int>(pb.theta0.size());
  const talvo::Problem problem = talvo::make_problem(
      pb.grid.data(), pb.weight.data(), pb.target.data(), pb.n(), m, pb.power,
      pb.add_constant, talvo::rational_terms());
  talvo::FitWorkspace ws;
  // One evaluation first, so that the fields hold their storage as they do
  // inside a fit.
  talvo::evaluate_fit(problem, pb.theta0.data(), true, ws);
  for (auto _ : state) {
    talvo::evaluate_fit(problem, pb.theta0.data(), need_jacobian, ws);
    benchmark::DoNotOptimize(ws.residual.data());
  }
  state.SetItemsProcessed(state.iterations() * pb.n());
}

void BM_EvaluateWithJacobian(benchmark::State& state) { evaluate(state, true); }
void BM_EvaluateWithoutJacobian(benchmark::State& state) {
  evaluate(state, false);
}

void BM_Fit(benchmark::State& state) {
  const bench::Problem pb = problem_for(state);
  std::vector<double> theta;
  long evals = 0, qr = 0;
  for (auto _ : state) {
    bench::reset_counters();
    benchmark::DoNotOptimize(bench::fit(pb, theta));
    evals = bench::evaluations();
    qr = bench::factorisations();
  }
  state.counters["evals"] = static_cast<double>(evals);
  state.counters["qr"] = static_cast<double>(qr);
  state.SetItemsProcessed(state.iterations() * pb.n());
}

void grid(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "k", "power", "const"});
  for (long n : {100L, 1000L, 10000L, 100000L, 1000000L}) {
    for (long k : {1L, 3L, 5L}) {
      for (long power : {0L, 2L}) {
        for (long constant : {0L, 1L}) b->Args({n, k, power, constant});
      }
    }
  }
  b->Unit(benchmark::kMicrosecond);
}

// Growth of an evaluation with n, for p = 2 to 6 columns (k = 1 to 5 terms,
// power 2, the constant column): --benchmark_filter=Growth.
void growth(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "k", "power", "const"});
  for (long k = 1; k <= 5; ++k) {
    for (long n : {10000L, 100000L, 1000000L}) b->Args({n, k, 2, 1});
  }
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_EvaluateWithJacobian)
    ->Name("Growth/EvaluateWithJacobian")
    ->Apply(growth);
BENCHMARK(BM_EvaluateWithoutJacobian)
    ->Name("Growth/EvaluateWithoutJacobian")
    ->Apply(growth);
BENCHMARK(BM_EvaluateWithJacobian)->Apply(grid);
BENCHMARK(BM_EvaluateWithoutJacobian)->Apply(grid);
BENCHMARK(BM_Fit)->Apply(grid);
int main(int argc, char** argv) {
  if (std::getenv("TALVO_BENCH_DEFAULT_MALLOC") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's upper bound for it
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
