// The model specification as the routines take it: one R list, made by
// R/spec.R (model_spec(), spec_update()) and carried whole by every result,
// with the fields
//   family        the term family's name (terms.h: find_term_family)
//   k             the number of terms, an integer >= 0
//   power         the shape factor's power, an integer >= 0 (0: none)
//   add_constant  TRUE or FALSE
//   control       the control vector (decode.h: decode_fit_control)
//   fixed, lower, upper  what the user held and bounded, by name (R reads
//                 these; the routines read their resolution below)
//   constraints   NULL, or the constraints list (constraints.h)
// decoded once into the engine's problem (family, power, constant and
// theta's layout), its control and its constraints.  A field given twice
// or unknown, or a value of the wrong kind, is an R error naming it.
//
// Decoding may raise R errors, so it belongs to a routine's first stage
// (guard.h).

#ifndef TALVO_BINDING_SPEC_H_
#define TALVO_BINDING_SPEC_H_

#define R_NO_REMAP
#include <Rinternals.h>

#include "../engine/talvo.h"
#include "constraints.h"

namespace talvo_r {

// The fields in the order R's constructor lays them out.
constexpr int kSpecFieldCount = 9;
extern const char* const kSpecFields[kSpecFieldCount];

struct Spec {
  const talvo::TermFamily* family;
  int k;
  int power;
  bool add_constant;
  talvo::ThetaLayout layout;
  talvo::FitControl control;
  Constraints constraints;
};

// The specification `spec` for a theta of m entries (the routine's start,
// named theta_name in messages), which must be the length of the spec's
// layout.
Spec decode_spec(SEXP spec, int m, const char* theta_name);

// A problem of the spec of n points whose data are not read yet (null
// until read_data()), holding what the spec's constraints hold.  The
// problem points into `spec`, which must outlive it.
talvo::Problem spec_problem(const Spec& spec, int n);

// The specification of a fit of the family's k terms with this power,
// constant (TRUE or FALSE, as given) and control (as wl2_control() gives
// it), nothing held or bounded, laid out as R's constructor lays it out:
// what the native path of wl2_lm() (fast_fit.cpp) records of its fits.
// Protected and counted in *nprotect.
SEXP make_spec(const talvo::TermFamily& family, int k, int power,
               SEXP add_constant, SEXP control, int* nprotect);

// The fields of a named list: `found` receives each of the `count`
// wanted fields (R's NULL where absent).  The list (named `name` in
// messages) must be NULL or a list with names, each known and given once.
void list_fields(SEXP list, const char* name, const char* const* fields,
                 int count, SEXP* found);

}  // namespace talvo_r

#endif  // TALVO_BINDING_SPEC_H_
