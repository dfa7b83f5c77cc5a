// Counts kept by the benchmark programs around the engine, without touching
// it: the linker routes the engine's calls of evaluate_fit and dgeqrf_
// through counting wrappers (-Wl,--wrap), and the global operator new keeps
// the live and the peak number of heap bytes.

#ifndef TALVO_BENCH_COUNTERS_H_
#define TALVO_BENCH_COUNTERS_H_

#include <cstddef>

namespace bench {

void reset_counters();
long evaluations();     // evaluate_fit calls
long factorisations();  // dgeqrf_ calls (NNLS steps and Jacobian phases)
std::size_t
heap_peak_bytes();  // since reset_counters, above the live bytes then

}  // namespace bench

#endif  // TALVO_BENCH_COUNTERS_H_
