// The package's .Call routines.  talvo_wl2_lm is the exported entry point;
// the others are reached only through the registration table.

#ifndef TALVO_BINDING_BINDING_H_
#define TALVO_BINDING_BINDING_H_

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// The fit of the rational family: theta, cost and c.
SEXP talvo_wl2_lm(SEXP grid, SEXP weight, SEXP target, SEXP theta0, SEXP power,
                  SEXP add_constant, SEXP control);

// Every routine below that fits or evaluates a model takes its
// specification `spec` whole (spec.h): the term family, the shape power,
// the constant, the control and the constraints.

// The fit from one or more starts (a 1 x m x S array), keeping the best,
// with how each start ended and the best one's fitted values.
SEXP talvo_wl2_fit(SEXP grid, SEXP weight, SEXP target, SEXP starts, SEXP spec);
// wl2_lm()'s common case, checked and built in one call: the finished fit
// object with the given call, or NULL for wl2_lm()'s R path.  family: R's
// record of the term family (R/family.R).
SEXP talvo_wl2_lm_fit(SEXP grid, SEXP weight, SEXP target, SEXP theta0,
                      SEXP power, SEXP add_constant, SEXP control, SEXP call,
                      SEXP family);
// wl2_lm()'s R path: the fit object around the run of the fitting routine,
// by the native path's builder.
SEXP talvo_wl2_fit_object(SEXP run, SEXP grid, SEXP weight, SEXP target,
                          SEXP weights, SEXP fitted, SEXP starts, SEXP spec,
                          SEXP family);
// The terms' order of each row of a matrix of rates, as a fit's model
// record orders them.
SEXP talvo_wl2_term_orders(SEXP rates);
// The index (1-based) of the best of several starts, from their costs and
// whether each has a pole in range.
SEXP talvo_wl2_best_start(SEXP costs, SEXP poles);
// Fits with one parameter held at each of a sequence of values, each
// starting where the one before ended: the profile of the cost.
SEXP talvo_wl2_profile(SEXP grid, SEXP weight, SEXP target, SEXP start,
                       SEXP spec, SEXP which, SEXP values);
// The model's values (and derivatives) at given theta and coefficients.
SEXP talvo_wl2_model(SEXP grid, SEXP weight, SEXP theta, SEXP coef, SEXP spec,
                     SEXP derivatives);
// The engine's estimate of the bytes a fit ("fit") or a model evaluation
// ("model", "derivatives") of n points, m parameters and p columns holds.
SEXP talvo_wl2_memory(SEXP kind, SEXP n, SEXP m, SEXP p);
// The memory guard on `bytes`, for work that R describes as `what`.
SEXP talvo_wl2_check_memory(SEXP bytes, SEXP what);
// Many curves on one grid in one call (see batch.cpp for the layout).
SEXP talvo_wl2_batch(SEXP grid, SEXP weight, SEXP targets, SEXP starts,
                     SEXP spec, SEXP weights, SEXP statistics);
// The statistics of a fit's tangent model: the estimated set, the rank, the
// unscaled covariance, the leverages and the relative offset.
SEXP talvo_wl2_covariance(SEXP grid, SEXP weight, SEXP target, SEXP theta,
                          SEXP coef, SEXP spec);
// The engine's facts of the term family `name`: its clamp of the
// log-rates and whether its terms have poles.
SEXP talvo_wl2_family(SEXP name);
// Curves sharing theta, each with its own coefficients (see global.cpp).
SEXP talvo_wl2_global(SEXP grid, SEXP weight, SEXP targets, SEXP lengths,
                      SEXP theta0, SEXP spec, SEXP skip, SEXP information);
// The rate spectrum: amplitudes of a dictionary of terms for each curve.
SEXP talvo_wl2_spectrum(SEXP grid, SEXP weight, SEXP targets, SEXP theta,
                        SEXP spec, SEXP ridge);
}

#endif  // TALVO_BINDING_BINDING_H_
