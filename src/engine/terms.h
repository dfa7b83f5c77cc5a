// The term family: the shape of the model's terms, behind one interface.
// Column j < k of the design is term j's column at the grid points, times
// the point weight and the powered shape factor; what the engine knows of
// a term's shape (its column, how the column moves with the term's
// parameter, where it has a pole, and the clamp on the parameter) it asks
// here, and nowhere else.  Each family is one file (rational.cpp,
// exponential.cpp) and one line of the registry (families.cpp), through
// which a caller finds it by name.
//
// Every operation works on whole columns, so a family costs one call per
// column, and a family's arithmetic is its own: each implementation fixes
// the order of its floating-point operations, on which a fit's bits depend.

#ifndef TALVO_ENGINE_TERMS_H_
#define TALVO_ENGINE_TERMS_H_

#include <cstddef>

namespace talvo {

class TermFamily {
 public:
  virtual ~TermFamily() = default;

  // The name a caller asks for the family by (find_term_family()).
  virtual const char* name() const = 0;

  // The clamp: a term's parameter is held to [lower(), upper()] before it
  // becomes the term's rate, so that every rate is finite and positive.
  // Beyond it the model no longer moves with the parameter.
  virtual double lower() const = 0;
  virtual double upper() const = 0;
  bool beyond_clamp(double parameter) const {
    return parameter < lower() || parameter > upper();
  }

  // The rate of a parameter, the clamp applied (a NaN parameter gives a
  // NaN rate).
  virtual double rate(double parameter) const = 0;

  // out[i] = the term of this rate at x[i], for i < rows.
  virtual void column(double rate, const double* x, std::size_t rows,
                      double* out) const = 0;

  // The derivative of a design column, column[i] weight[i] factor[i],
  // with respect to the term's parameter: out[i] = ((d column[i] /
  // d parameter) factor[i]) weight[i], multiplied in that order (factor
  // null: by weight[i] alone), from the grid x and the term's column at
  // this rate (a family whose derivative is a function of the column
  // alone reads only the column).  The point factors come in here so that
  // the whole column is one pass over the points.  The clamp is not
  // differentiated, so the derivative keeps pulling a parameter beyond it
  // back.
  virtual void derivative(double rate, const double* x, const double* column,
                          const double* factor, const double* weight,
                          std::size_t rows, double* out) const = 0;

  // Whether a term of this family can have a pole at all, and where the
  // term of this rate has it (its column is infinite and changes sign) as
  // a grid abscissa; NaN where it has none.
  virtual bool has_pole() const = 0;
  virtual double pole(double rate) const = 0;
};

// The family registered under `name` (families.cpp), or null when there
// is none; and the registered families in turn, for i < family_count().
const TermFamily* find_term_family(const char* name);
int family_count();
const TermFamily& family_at(int i);

// The rational term x / (1 + x (b - 1)), b = exp(log-rate clamped to
// [-5, 60]).  The shape factor u is this term at the shape parameter a,
// whatever the family of the terms.
const TermFamily& rational_terms();

}  // namespace talvo

#endif  // TALVO_ENGINE_TERMS_H_
