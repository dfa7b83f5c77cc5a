// Decoding the fit arguments that every fitting routine takes (grid,
// weight, target, theta0, power, add_constant, control), with the checks
// that keep a bad argument from reaching the engine, and the memory guard.
//
// Everything here may raise an R error, so it runs before any C++ object
// with a destructor exists: only plain values are alive when it is called.

#ifndef TALVO_BINDING_ARGUMENTS_H_
#define TALVO_BINDING_ARGUMENTS_H_

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstddef>
#include <cstdint>

#include "../engine/talvo.h"

namespace talvo_r {

// The arguments as plain values and pointers into R's storage.
struct FitArguments {
  const double* grid;
  const double* weight;
  const double* target;
  const double* theta0;
  int n;
  int m;
  int power;
  bool add_constant;
  talvo::FitControl control;
  std::size_t p;  // coefficients
};

// Checks and decodes the seven arguments; raises an R error naming the
// argument at fault.  weight and target must hold at least n values and
// only their first n are read: a vector R has not laid out in memory (a
// compact sequence) is not expanded whole, its first n values are copied
// into a new vector, which stays protected; *protected_count says how many
// objects the caller must unprotect.
FitArguments decode_fit_arguments(SEXP grid, SEXP weight, SEXP target,
                                  SEXP theta0, SEXP power, SEXP add_constant,
                                  SEXP control, int* protected_count);

// check_memory for one fit of these arguments, as every fitting routine
// holds at most one at a time.
void check_fit_memory(const FitArguments& args);

// A count as R's integer: NA when it does not fit in 32 bits.
inline int count_or_na(std::int64_t count) {
  return count > 2147483647 ? NA_INTEGER : static_cast<int>(count);
}

// Raises an R error when `bytes` (what the work about to start will hold at
// its peak) exceed what this process can still get: the memory the system
// reports available, and the room left under the address-space and data
// limits when they are set.  `what` describes the work for the message.
void check_memory(double bytes, const char* what);

// Length of a vector argument as a 32-bit count, or an R error naming it.
int count_of(SEXP x, const char* name);

// An R error unless x is a double vector.
void require_double(SEXP x, const char* name);

// Call only inside a catch block of a fit of n points and m parameters:
// writes what the exception being handled says into `message`.
void describe_fit_failure(int n, int m, char* message,
                          std::size_t size) noexcept;

}  // namespace talvo_r

#endif  // TALVO_BINDING_ARGUMENTS_H_
