// The "wl2_fit" object: the one list of its fields and the one builder of
// it, for wl2_lm()'s native path (fast_fit.cpp) and for its R path
// (talvo_wl2_fit_object), and the model record every fit carries.
//
// The builder follows the routines' three stages: the constructor
// allocates every field the work writes (stage 1, R API); the work fills
// them through the pointers and complete() (stage 2, no R API); finish()
// sets the fields read from R objects, the best start's outcome, the model
// record and the class (stage 3, R API).  The record calls what the
// problem's fixing held "fixed"; the fixing must outlive finish().

#ifndef TALVO_BINDING_FIT_OBJECT_H_
#define TALVO_BINDING_FIT_OBJECT_H_

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstddef>

#include "../engine/talvo.h"
#include "result.h"

namespace talvo_r {

// The labels of the parameters as R's record of the term family gives them
// (R/family.R: term_family()): a name and a lower and an upper limit for
// each kind of parameter, in the order shape, rate, term, constant; and
// the family's name, which must be the specification's.
struct ParamLabels {
  SEXP names;  // STRSXP of 4
  const double* lower;
  const double* upper;
  const char* family;
};

// The terms of one fit in the order a user reads them (0-based indices of
// the k rates at rates[0], rates[stride], ...): see fit_object.cpp.
void term_order(const double* rates, std::ptrdiff_t stride, int k, int* order);

// The labels of R's family record `family` (an R error naming it when
// malformed, or when it is not the record of the family named
// `spec_family`).
ParamLabels decode_labels(SEXP family, const char* spec_family);

// The model record of a fit of `problem`'s model (see R/names.R): its
// parameters' names in coef()'s order, where each sits in c(theta, c),
// which kind each is, its status and limits, the terms' order and the
// family's clamp.
SEXP model_record(const talvo::Problem& problem, const double* theta,
                  const double* coef, const double* rates,
                  const ParamLabels& labels);

class FitObject {
 public:
  // Stage 1: the object of a fit of `problem`'s size from `starts` starts,
  // protected and counted in *nprotect.  Without statistical weights
  // (weighted false) the weights field is allocated here, all 1.
  FitObject(const talvo::Problem& problem, int start_count, bool weighted,
            int* nprotect);

  SEXP sexp() const { return fit_.sexp(); }
  ResultList& outcomes() { return outcomes_; }

  // Where the work writes: the best start's theta, c, fitted values, rates
  // and shape parameter; the cost; every start's values (S x m) and cost;
  // the best start (1-based).
  talvo::CurveOutputs out;
  double* cost;
  double* starts;
  double* start_costs;
  int* best_start;

  // Stage 2: the residuals target - fitted, the count of active
  // coefficients, weight 1 at every point when none were given.
  void complete(const double* target);

  // Stage 3: the arguments as given (spec the model's specification,
  // spec.h), the best start's outcome and the model record; the object is
  // then finished.
  SEXP finish(SEXP call, SEXP grid, SEXP weight, SEXP target, SEXP weights,
              SEXP spec, const ParamLabels& labels);

 private:
  ResultList fit_;
  ResultList outcomes_;
  talvo::Problem problem_;
  int n_;
  int count_;
  bool weighted_;
  double* residuals_;
  double* weights_;
  int* n_active_;
};

}  // namespace talvo_r

#endif  // TALVO_BINDING_FIT_OBJECT_H_
