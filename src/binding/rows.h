// The data rule: the rows a routine fits are the user's data with each
// point scaled by the square root of its statistical weight, so that each
// squared residual counts with its weight.  R's fit_rows() (R/spec.R)
// applies it for every routine that takes the rows already scaled; this is
// the same rule, in the same operation, for the routine that takes the
// statistical weights themselves (the many-curves batch).

#ifndef TALVO_BINDING_ROWS_H_
#define TALVO_BINDING_ROWS_H_

#include <cmath>
#include <cstddef>

namespace talvo_r {

// out[i] = values[i] * sqrt(weights[i]), for i < n: a model weight or a
// target as the routine fits it.
inline void fit_rows(const double* values, const double* weights, std::size_t n,
                     double* out) {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = values[i] * std::sqrt(weights[i]);
}

}  // namespace talvo_r

#endif  // TALVO_BINDING_ROWS_H_
