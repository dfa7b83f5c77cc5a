// The constraints of a fit as the routines take them: one R list, made by
// R/constraints.R from the names a user gives, in theta's and the
// coefficients' raw order,
//   fixed    NULL, or m doubles: the value an entry of theta is held at,
//            NA (or NaN) where the entry is free
//   fixed_c  NULL, or p doubles: the same for the coefficients, at most
//            one of them held, at a value >= 0
//   lower    NULL, or m doubles: lower bounds on theta (-Inf: none)
//   upper    NULL, or m doubles: upper bounds on theta (Inf: none)
// NULL in place of the list holds and bounds nothing.  It travels in the
// model's specification (spec.h), which the routines take whole, and is
// decoded into the engine's one record of held and bounded parameters,
// talvo::Fixing.
//
// Decoding may raise R errors, so it belongs to a routine's first stage
// (guard.h); everything it keeps lives in R's transient memory (R_alloc)
// until the routine returns.

#ifndef TALVO_BINDING_CONSTRAINTS_H_
#define TALVO_BINDING_CONSTRAINTS_H_

#define R_NO_REMAP
#include <Rinternals.h>

#include "../engine/fixing.h"
#include "../engine/talvo.h"

namespace talvo_r {

struct Constraints {
  // The engine's record; its pointers are null where nothing is given.
  talvo::Fixing fixing{nullptr, -1, 0.0};
  // The held entries' values (m, NaN where free), or null.
  const double* values = nullptr;
  // Whether anything is held or bounded; a routine given nothing runs the
  // problem without a fixing, exactly as the routines without constraints.
  bool any = false;

  // The fixing to set on a problem: null when nothing is held or bounded.
  const talvo::Fixing* get() const { return any ? &fixing : nullptr; }
};

// Checks `constraints` (named `name` in messages) against the layout:
// every field known, given once, a double vector of its length, held
// values finite (a held coefficient >= 0, at most one of them), no NaN
// bound, lower <= upper, and a held entry within its bounds.
Constraints decode_constraints(SEXP constraints,
                               const talvo::ThetaLayout& layout,
                               const char* name);

// The starts with every held entry of theta set to its value, in R's
// transient memory (the same starts when nothing of theta is held): a held
// entry keeps the value it starts with.  values holds rows x m x count
// doubles laid out as decode_starts() describes.
const double* held_starts(const Constraints& constraints, const double* values,
                          int rows, int m, int count);

// The bytes held_starts() allocates.
double held_starts_bytes(const Constraints& constraints, int rows, int m,
                         int count);

}  // namespace talvo_r

#endif  // TALVO_BINDING_CONSTRAINTS_H_
