// Fits with parameters held (fixing.h).

#include <stdexcept>
#include <vector>

#include "phases.h"

namespace talvo {

FitResult fit_held(const Problem& pb, int which, double value, double* theta,
                   const FitControl& control, Workspace& ws) {
  const ThetaLayout& layout = pb.layout;
  if (which < 0 || which >= layout.m + layout.p) {
    throw std::invalid_argument("the held parameter is out of range");
  }
  std::vector<unsigned char> held(elements(layout.m), 0);
  Fixing fixing{held.data(), -1, 0.0};
  // The fit's bounds hold along its profile: the profile of a parameter
  // stops at its bound, and the others stay within theirs.
  if (pb.fixing != nullptr) {
    fixing.lower = pb.fixing->lower;
    fixing.upper = pb.fixing->upper;
  }
  if (which < layout.m) {
    held[which] = 1;
    theta[which] = value;
  } else {
    fixing.coef = which - layout.m;
    fixing.coef_value = value;
  }
  Problem along = pb;
  along.fixing = &fixing;
  return fit_curve(along, theta, control, ws);
}

}  // namespace talvo
