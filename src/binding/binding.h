// The package's .Call entry point.

#ifndef TALVO_BINDING_BINDING_H_
#define TALVO_BINDING_BINDING_H_

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" SEXP talvo_wl2_lm(SEXP grid, SEXP weight, SEXP target,
                             SEXP theta0, SEXP power, SEXP add_constant,
                             SEXP control);

#endif  // TALVO_BINDING_BINDING_H_
