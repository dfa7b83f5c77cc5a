// The rational term family (terms.h): A(x) = x / ((x t) + 1), t = b - 1,
// b = exp(v) for the log-rate v clamped to [-5, 60].
//
// Every product is formed in the order written; with contraction off, each
// operation is rounded on its own, so results are reproducible to the bit.

#include <cmath>

#include "terms.h"

namespace talvo {

namespace {

class RationalTerms : public TermFamily {
 public:
  const char* name() const override { return "rational"; }
  double lower() const override { return -5.0; }
  double upper() const override { return 60.0; }

  // A NaN passes through (both comparisons are false) and gives a NaN rate.
  double rate(double v) const override {
    double c;
    if (v < -5.0) {
      c = -5.0;
    } else {
      c = (v > 60.0) ? 60.0 : v;
    }
    return std::exp(c);
  }

  // No guard against a zero denominator: it yields an infinity or NaN that
  // the column scaling deals with.
  void column(double b, const double* x, std::size_t rows,
              double* out) const override {
    const double t = b - 1.0;
    for (std::size_t i = 0; i < rows; ++i) out[i] = x[i] / ((x[i] * t) + 1.0);
  }

  // d A / d v = -b A^2, as (-b A) A: the column alone, x unread.
  void derivative(double b, const double* /* x */, const double* a,
                  const double* factor, const double* weight, std::size_t rows,
                  double* out) const override {
    const double neg_b = -b;
    if (factor != nullptr) {
      for (std::size_t i = 0; i < rows; ++i) {
        out[i] = (((neg_b * a[i]) * a[i]) * factor[i]) * weight[i];
      }
    } else {
      for (std::size_t i = 0; i < rows; ++i) {
        out[i] = ((neg_b * a[i]) * a[i]) * weight[i];
      }
    }
  }

  bool has_pole() const override { return true; }

  // 1 + x (b - 1) = 0 at x = 1 / (1 - b), a point beyond x = 1, for b < 1.
  double pole(double b) const override {
    return b < 1.0 ? 1.0 / (1.0 - b) : std::nan("");
  }
};

}  // namespace

const TermFamily& rational_terms() {
  static const RationalTerms family;
  return family;
}

}  // namespace talvo
