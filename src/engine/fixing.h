// Parameters the search holds instead of fitting, internal to the engine:
// a profile holds one parameter at a time (fit_held()), a fit with fixed
// parameters holds any entries of theta and one coefficient, and bounds on
// theta live here too, so that every phase, and parameter_status() after
// the fit, learns what is held from one record.

#ifndef TALVO_ENGINE_FIXING_H_
#define TALVO_ENGINE_FIXING_H_

#include "talvo.h"

namespace talvo {

// A fixed entry of theta keeps the value it starts with (its Jacobian
// column is zero, so the search never moves it), and a fixed coefficient
// takes coef_value (>= 0) instead of being solved for.  Bounds keep theta in
// the box lower <= theta <= upper (an infinite bound is none): a fit with
// either runs the bounded search (bounded.cpp), which starts from theta
// moved into the box and never leaves it.
struct Fixing {
  const unsigned char* theta;  // m flags (nonzero: fixed), or null
  int coef;                    // index of the fixed coefficient, or -1
  double coef_value;
  const double* lower = nullptr;  // m lower bounds on theta, or null
  const double* upper = nullptr;  // m upper bounds on theta, or null
  // A second held coefficient, or -1: the fit's own held coefficient when
  // a profile (fit_held()) holds another one along it.  Its part of the
  // target is taken off after the first one's.
  int second_coef = -1;
  double second_value = 0.0;
};

inline bool has_bounds(const Fixing* fixing) {
  return fixing != nullptr &&
         (fixing->lower != nullptr || fixing->upper != nullptr);
}

// Whether entry l of theta is held, and whether coefficient j is.
inline bool theta_fixed(const Fixing* fixing, int l) {
  return fixing != nullptr && fixing->theta != nullptr && fixing->theta[l] != 0;
}
inline bool coef_fixed(const Fixing* fixing, int j) {
  return fixing != nullptr && j >= 0 &&
         (fixing->coef == j || fixing->second_coef == j);
}
// How many coefficients are held.
inline int coefs_fixed(const Fixing* fixing) {
  return fixing == nullptr
             ? 0
             : (fixing->coef >= 0 ? 1 : 0) + (fixing->second_coef >= 0 ? 1 : 0);
}

// Whether entry l of theta sits at one of its bounds.
inline bool at_bound(const Fixing* fixing, const double* theta, int l) {
  return fixing != nullptr &&
         ((fixing->lower != nullptr && theta[l] == fixing->lower[l]) ||
          (fixing->upper != nullptr && theta[l] == fixing->upper[l]));
}

}  // namespace talvo

#endif  // TALVO_ENGINE_FIXING_H_
