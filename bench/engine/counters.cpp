/*
 * Counts engine calls and heap bytes for the benchmarks. The global operator new and delete are
 * replaced by versions that store each block's size in a header, and the linker-wrapped
 * evaluate_fit and dgeqrf_ bump a counter before forwarding to the real function. reset_counters
 * zeroes both call counts and takes the current live bytes as the baseline, so heap_peak_bytes
 * reports only growth after that call. BENCH_API chooses which evaluate_fit signature is wrapped.
 */
#include "counters.h"

#include <cstdlib>
#include <new>

#include "talvo.h"

namespace {
long evaluate_calls = 0;
long geqrf_calls = 0;
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
std::size_t base_bytes = 0;

// Each block carries its size in a 16-byte header, so that delete knows it.
void* counted_new(std::size_t size) {
  // The 16 extra bytes hold the size, and offsetting by 16 rather than 8 keeps the returned
  // pointer at malloc's alignment up to 16 bytes.
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  live_bytes += size;
  // The peak only rises here; only reset_counters lowers it, back to the live bytes.
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  return static_cast<char*>(block) + 16;
}
void counted_delete(void* p) noexcept {
  // Deleting null must do nothing, and reading a header 16 bytes before null would be invalid.
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - 16;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
// The sized forms ignore their size argument and trust the header, so all six delete forms
// subtract the same amount new added.
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

extern "C" {
// The engine's references to these symbols are redirected here by
// -Wl,--wrap; __real_* are the original definitions.
#ifndef BENCH_API
#define BENCH_API 2
#endif
#if BENCH_API >= 2
void __real__ZN5talvo12evaluate_fitERKNS_7ProblemEPKdbRNS_12FitWorkspaceE(
    const talvo::Problem&, const double*, bool, talvo::FitWorkspace&);
void __wrap__ZN5talvo12evaluate_fitERKNS_7ProblemEPKdbRNS_12FitWorkspaceE(
    const talvo::Problem& pb, const double* theta, bool need_jacobian,
    talvo::FitWorkspace& ws) {
  ++evaluate_calls;
  __real__ZN5talvo12evaluate_fitERKNS_7ProblemEPKdbRNS_12FitWorkspaceE(
      pb, theta, need_jacobian, ws);
}
#else
void __real__ZN5talvo12evaluate_fitEPKdS1_S1_iS1_iibbRNS_12FitWorkspaceE(
    const double*, const double*, const double*, int, const double*, int, int,
    bool, bool, talvo::FitWorkspace&);
void __wrap__ZN5talvo12evaluate_fitEPKdS1_S1_iS1_iibbRNS_12FitWorkspaceE(
    const double* grid, const double* weight, const double* target, int n,
    const double* theta, int m, int power, bool add_constant,
    bool need_jacobian, talvo::FitWorkspace& ws) {
  ++evaluate_calls;
  __real__ZN5talvo12evaluate_fitEPKdS1_S1_iS1_iibbRNS_12FitWorkspaceE(
      grid, weight, target, n, theta, m, power, add_constant, need_jacobian,
      ws);
}
#endif
void __real_dgeqrf_(const int*, const int*, double*, const int*, double*,
                    double*, const int*, int*);
void __wrap_dgeqrf_(const int* m, const int* n, double* a, const int* lda,
                    double* tau, double* work, const int* lwork, int* info) {
  ++geqrf_calls;
  __real_dgeqrf_(m, n, a, lda, tau, work, lwork, info);
}
}

namespace bench {
void reset_counters() {
  evaluate_calls = 0;
  geqrf_calls = 0;
  // Example: with 4096 bytes live at reset and a peak of 10000 reached during the fit,
  // heap_peak_bytes returns 5904.
  base_bytes = live_bytes;
  peak_bytes = live_bytes;
}
long evaluations() { return evaluate_calls; }
long factorisations() { return geqrf_calls; }
std::size_t heap_peak_bytes() { return peak_bytes - base_bytes; }
}  // namespace bench
