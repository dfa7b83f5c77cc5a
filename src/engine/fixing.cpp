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
  // stops at its bound, and the others stay within theirs.  What the fit
  // held stays held, so the profile refits only what the fit estimated.
  const Fixing* fit = pb.fixing;
  if (fit != nullptr) {
    fixing.lower = fit->lower;
    fixing.upper = fit->upper;
    for (int l = 0; l < layout.m; ++l) held[l] = theta_fixed(fit, l);
    const bool already = which < layout.m ? theta_fixed(fit, which)
                                          : coef_fixed(fit, which - layout.m);
    if (already || coefs_fixed(fit) > 1) {
      throw std::invalid_argument(
          "the held parameter is one the fit holds already");
    }
    fixing.coef = fit->coef;
    fixing.coef_value = fit->coef_value;
  }
  if (which < layout.m) {
    held[which] = 1;
    theta[which] = value;
  } else if (fixing.coef < 0) {
    fixing.coef = which - layout.m;
    fixing.coef_value = value;
  } else {
    fixing.second_coef = which - layout.m;
    fixing.second_value = value;
  }
  Problem along = pb;
  along.fixing = &fixing;
  return fit_curve(along, theta, control, ws);
}

}  // namespace talvo
