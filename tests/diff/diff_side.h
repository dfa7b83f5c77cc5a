// What diff_engine.cpp sees of each side: plain functions over an
// opaque workspace, so that it never declares either engine's types.  Each
// side is diff_side.cpp compiled against that side's own headers
// (the reference with -Dtalvo=talvo_ref), so the workspace always has the
// layout its engine was built with, whatever revision that is.

#ifndef TALVO_TESTS_DIFF_SIDE_H_
#define TALVO_TESTS_DIFF_SIDE_H_

#include <cstdint>
#include <vector>

namespace diff {

// The result fields of a workspace, in kFieldNames order, the Jacobian last.
constexpr int kFieldCount = 10;
extern const char* const kFieldNames[kFieldCount];
using Fields = std::vector<std::vector<double>>;

// How a fit ended, when the side's engine records it (known false for
// revisions before the outcome record).
struct Outcome {
  bool known;
  std::int64_t iterations;
  std::int64_t evaluations;
  int reason;
};

}  // namespace diff

#define DIFF_DECLARE_SIDE(ns)                                               \
  namespace ns {                                                            \
  void* new_workspace(int m);                                               \
  void delete_workspace(void* ws);                                          \
  void evaluate(void* ws, const double* x, const double* w,                 \
                const double* y, int n, const double* theta, int m,         \
                int power, bool add_constant, bool need_jacobian,           \
                diff::Fields* out);                                         \
  diff::Outcome fit(void* ws, const double* x, const double* w,             \
                    const double* y, int n, double* theta, int m,           \
                    int power, bool add_constant, double ftol, double xtol, \
                    int max_evals, int max_iter, diff::Fields* out);        \
  }

DIFF_DECLARE_SIDE(ref_side)
DIFF_DECLARE_SIDE(new_side)

#endif  // TALVO_TESTS_DIFF_SIDE_H_
