// The routines' arguments as plain values: one decoding rule per argument
// name, shared by every routine that takes it, each raising an R error that
// names the argument at fault.
//
// Everything here may raise an R error, so it runs before any C++ object
// with a destructor exists (the first stage of every routine; guard.h).

#ifndef TALVO_BINDING_DECODE_H_
#define TALVO_BINDING_DECODE_H_

#define R_NO_REMAP
#include <Rinternals.h>

#include "../engine/talvo.h"

namespace talvo_r {

// Objects a decoder allocated and protected (copies of compact vectors);
// the routine unprotects them with its own.
struct Protected {
  int count = 0;
};

// Each decoder checks an argument's type and length; the values are read
// afterwards, with values_of(), once the memory check has passed.

// grid: a double vector; n is its length.
int decode_grid(SEXP grid);

// weight and target: double vectors of at least n values, of which the first
// n are read.
void check_point_values(SEXP x, const char* name, int n);

// theta0 and theta: a double vector of m values (its length).
int decode_theta(SEXP x, const char* name);

// The first `count` values of a double vector that passed its checks: its
// own storage, or, when R keeps it in compact form (a sequence), a copy of
// those values, protected and counted in *guard, so that the user's object
// is never expanded whole.  Call it after the memory check.
const double* values_of(SEXP x, R_xlen_t count, Protected* guard);

// The bytes values_of() will allocate for x.
double copied_bytes(SEXP x, R_xlen_t count);

// power: whatever Rf_asInteger makes of it (NA is the most negative
// integer, which means no shape factor).
int decode_power(SEXP power);

// add_constant and derivatives: a logical vector whose first element is
// TRUE (FALSE and NA mean false).
bool decode_flag(SEXP x, const char* name, const char* meaning);

// control (named `name` in messages): a double vector whose first four
// values are ftol, xtol, max_evals and max_iter; a limit is truncated
// toward zero to 32 bits, and NaN, the infinities and anything out of range
// become the most negative integer.
talvo::FitControl decode_control(SEXP control, const char* name = "control");

// The control of the registered fitting routines (a specification's,
// spec.h): decode_control's four values, optionally followed by a fifth,
// the search (0 the routine's Levenberg-Marquardt search, 1 the
// trust-region search).  talvo_wl2_lm keeps decode_control: its control is
// four values.
talvo::FitControl decode_fit_control(SEXP control, const char* name);

// starts: a double array rows x m x S (S >= 1 starts of m values for each of
// `rows` curves) whose dimensions match its length.  values is null until
// the values are read.
struct Starts {
  const double* values;
  int rows;
  int m;
  int count;
};
Starts decode_starts(SEXP starts);

// The starts of curve `curve` (row 0 when the starts are shared).
talvo::StartSet start_set(const Starts& starts, int curve);

// The layout of theta with m entries (named `theta_name` in messages):
// power >= 1 needs the shape logit, and m must fit the LAPACK work array.
talvo::ThetaLayout decode_layout(int m, int power, bool add_constant,
                                 const char* theta_name);

// The raw routine's problem: grid, weight, target (weight's rule),
// power and add_constant, with theta of m entries named theta_name, of the
// rational family, the only one the raw routine fits.
talvo::Problem decode_problem(SEXP grid, SEXP weight, SEXP target, int m,
                              const char* theta_name, SEXP power,
                              SEXP add_constant);

// The points of the routines of one curve, checked: grid, and weight and
// target by weight's rule (target a null pointer, never an R value, where
// a routine takes no target: R's NULL is a target and is refused).
// Returns n.
int decode_points(SEXP grid, SEXP weight, SEXP target);

// What read_data() will copy (compact vectors are copied, not expanded).
double data_copies(SEXP grid, SEXP weight, SEXP target, int n);

// The data of a problem from decode_problem(), read once the memory check
// has passed.
void read_data(talvo::Problem& problem, SEXP grid, SEXP weight, SEXP target,
               Protected* guard);

// costs: a double vector.
int decode_costs(SEXP costs, const double** data);

// A count as R's integer: NA when it does not fit in 32 bits.
inline int count_or_na(std::int64_t count) {
  return count > 2147483647 ? NA_INTEGER : static_cast<int>(count);
}

}  // namespace talvo_r

#endif  // TALVO_BINDING_DECODE_H_
