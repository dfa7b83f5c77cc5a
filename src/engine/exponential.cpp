// The exponential term family (terms.h): E(x) = exp(-(b x)), b = exp(v)
// for the log-rate v clamped to [-40, 40].  A decay has no pole.
//
// The clamp spans the time scales 1/b from exp(-40) = 4e-18 to exp(40) =
// 2e17 in the grid's own unit.  A rate matters on a grid when b times its
// extent is not tiny (else the term is flat, a constant) and b times its
// finest spacing is not huge (else the term is gone after its first
// point), so within the clamp lie the rates of every grid whose spacing
// and extent sit within fourteen decades or so of its unit either way
// (femtoseconds to millennia counted in seconds), and beyond it the term
// is flat or a spike at the grid's first point on any grid a fit meets.
// Inside it b x stays finite for every grid point below 1e290 in size.
//
// Every product is formed in the order written; with contraction off, each
// operation is rounded on its own, so results are reproducible to the bit.

#include <cmath>

#include "terms.h"

namespace talvo {

namespace {

constexpr double kLower = -40.0;
constexpr double kUpper = 40.0;

class ExponentialTerms : public TermFamily {
 public:
  const char* name() const override { return "exponential"; }
  double lower() const override { return kLower; }
  double upper() const override { return kUpper; }

  // A NaN passes through (both comparisons are false) and gives a NaN rate.
  double rate(double v) const override {
    double c;
    if (v < kLower) {
      c = kLower;
    } else {
      c = (v > kUpper) ? kUpper : v;
    }
    return std::exp(c);
  }

  void column(double b, const double* x, std::size_t rows,
              double* out) const override {
    for (std::size_t i = 0; i < rows; ++i) out[i] = std::exp(-(b * x[i]));
  }

  // d E / d v = -b x E, as ((-b) x) E.  Where the term has underflowed to
  // 0 its derivative is 0 too (the limit of b x exp(-b x)), also where
  // b x itself overflows and the product would be infinity times zero.
  void derivative(double b, const double* x, const double* e,
                  const double* factor, const double* weight, std::size_t rows,
                  double* out) const override {
    const double neg_b = -b;
    for (std::size_t i = 0; i < rows; ++i) {
      const double d = e[i] == 0.0 ? 0.0 : (neg_b * x[i]) * e[i];
      out[i] = factor != nullptr ? (d * factor[i]) * weight[i] : d * weight[i];
    }
  }

  bool has_pole() const override { return false; }
  double pole(double /* b */) const override { return std::nan(""); }
};

}  // namespace

const TermFamily& exponential_terms() {
  static const ExponentialTerms family;
  return family;
}

}  // namespace talvo
