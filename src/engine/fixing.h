// Parameters the search holds instead of fitting, internal to the engine.
// Today a profile holds one parameter at a time (fit_held()); held and
// bounded parameters of ordinary fits belong here as well, so that every
// phase learns what is held from one record.

#ifndef TALVO_ENGINE_FIXING_H_
#define TALVO_ENGINE_FIXING_H_

#include "talvo.h"

namespace talvo {

// A fixed entry of theta keeps the value it starts with (its Jacobian
// column is zero, so the search never moves it), and a fixed coefficient
// takes coef_value (>= 0) instead of being solved for.
struct Fixing {
  const unsigned char* theta;  // m flags (nonzero: fixed), or null
  int coef;                    // index of the fixed coefficient, or -1
  double coef_value;
};

}  // namespace talvo

#endif  // TALVO_ENGINE_FIXING_H_
