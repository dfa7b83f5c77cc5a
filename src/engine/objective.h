// What a search over theta needs from the problem it searches, and the
// searches that run on it.  Internal to the engine.
//
// A search sees only the objective: the number of parameters, the sum of
// squares of a trial theta, and, at the current (last accepted) point, the
// linearised problem in the form its step is computed from.  It never reads
// a residual or a Jacobian itself, so one search serves one curve and a
// stack of curves alike.
//
// How a stack of curves that share theta plugs in.  Its residual is the
// curves' residuals one after the other, each with its own coefficients
// (an NNLS per curve), so:
//  - evaluate_trial sums the curves' sums of squares, each curve evaluated
//    without its Jacobian, and keeps what accept_trial needs (the curves'
//    coefficients, or enough to evaluate them again);
//  - normal_equations adds up J_b^T J_b and J_b^T r_b curve by curve: form
//    curve b's projected Jacobian (n_b x m), add its products into the
//    m x m matrix and the m-vector, and reuse the Jacobian's storage for the
//    next curve;
//  - jacobian_factor updates an m x m triangle curve by curve: R holds the
//    triangle of the curves so far, and the QR of the (m + n_b) x m matrix
//    [R; J_b], with [Q^T r so far; r_b] rotated alongside, gives the next
//    one.  J = Q R for the stacked J, so J^T J = R^T R and J^T r = R^T qtr.
// Neither ever holds the stacked Jacobian; the memory is one curve's
// Jacobian plus m x m.  The search's own buffers (SearchScratch) depend on m
// only.

#ifndef TALVO_ENGINE_OBJECTIVE_H_
#define TALVO_ENGINE_OBJECTIVE_H_

#include "talvo.h"
#include "workspace.h"

namespace talvo {

class Objective {
 public:
  virtual ~Objective() = default;

  // Entries of theta.
  virtual int parameters() const = 0;

  // The residual sum of squares at the current point.
  virtual double current_cost() const = 0;

  // Evaluates the model at theta (m values) without its Jacobian, keeps the
  // evaluation as the trial, and returns its residual sum of squares (NaN
  // or infinite when the model cannot be evaluated there).
  virtual double evaluate_trial(const double* theta) = 0;

  // Makes the last trial the current point.
  virtual void accept_trial() = 0;

  // At the current point: normal (m x m, column-major, leading dimension m)
  // = J^T J and gradient (m) = J^T r.
  virtual void normal_equations(double* normal, double* gradient) = 0;

  // At the current point: an upper triangle r (m x m, column-major, leading
  // dimension m; the strict lower part is set to zero) and qtr (m) with
  // J^T J = r^T r and J^T r = r^T qtr, from an orthogonal factorisation of
  // J (never from J^T J, whose condition number is the square of J's).
  // False when the factorisation could not be made.
  virtual bool jacobian_factor(double* r, double* qtr) = 0;

  // Whether the last evaluation made is the current point's (no trial was
  // evaluated since it was accepted).
  virtual bool holds_current() const = 0;

  // The work meter the search polls.
  virtual WorkMeter& meter() = 0;

  // Whether entry l of theta is the search's to move anywhere.  A held
  // (fixed) entry has a zero Jacobian column so that steps leave it where it
  // is; a search that also tries a still parameter away from its value (the
  // trust search) asks this first.  By default no entry is: an objective
  // that does not say which entries it holds gets steps only.
  virtual bool free_entry(int l) const {
    static_cast<void>(l);
    return false;
  }
};

// The objective of one curve: trials through evaluate_fit (with the NNLS
// warm-started from the last evaluation's passive set when `warm`), the
// current point's Jacobian formed by projected_jacobian when first asked
// for.  On construction the workspace holds the evaluation at the starting
// theta with its Jacobian (fit_curve's first evaluation).
class CurveObjective : public Objective {
 public:
  CurveObjective(const Problem& pb, FitWorkspace& ws, bool warm);
  int parameters() const override { return pb_.layout.m; }
  double current_cost() const override { return cost_; }
  double evaluate_trial(const double* theta) override;
  void accept_trial() override;
  void normal_equations(double* normal, double* gradient) override;
  bool jacobian_factor(double* r, double* qtr) override;
  bool holds_current() const override { return evaluated_at_current_; }
  WorkMeter& meter() override { return ws_.meter; }
  bool free_entry(int l) const override;

 private:
  void ensure_jacobian();

  const Problem& pb_;
  FitWorkspace& ws_;
  bool warm_;
  double cost_;
  double trial_cost_;
  bool evaluated_at_current_ = true;
  bool jacobian_at_current_ = true;
};

// The searches.  theta holds the start on entry (the objective's current
// point) and the last accepted point on return; the outcome counts accepted
// steps and evaluations (the objective's first one included) and says why
// the search ended.  Interrupted propagates from the meter.

// The routine's Levenberg-Marquardt search on the damped normal equations
// (lm.cpp).
FitOutcome marquardt_search(Objective& f, double* theta,
                            const FitControl& control, SearchScratch& scratch);

// A trust-region Levenberg-Marquardt search whose steps come from a QR of the
// damped least-squares problem (trust.cpp).
FitOutcome trust_search(Objective& f, double* theta, const FitControl& control,
                        SearchScratch& scratch);

// The box of a bounded search: m lower and m upper bounds on theta; either
// may be null (no bound on that side), and an infinite bound is none.
struct Box {
  const double* lower;
  const double* upper;
};

// The box of a fixing's bounds (has_bounds()).
Box box_of(const Fixing& fixing);

// A Levenberg-Marquardt search that keeps theta in the box, theta inside
// it on entry (bounded.cpp).
FitOutcome bounded_search(Objective& f, double* theta, const Box& box,
                          const FitControl& control, SearchScratch& scratch);

// theta (m entries) moved into the box: an entry beyond a bound is set to
// it; NaN stays.
void move_into_box(const Box& box, int m, double* theta);

// Whether entry l of theta sits at a bound that the gradient (J^T r) pushes
// it against: the bounded search holds it there.
bool held_at_bound(const Box& box, const double* theta, const double* gradient,
                   int l);

// The search control.search names.
FitOutcome run_search(Objective& f, double* theta, const FitControl& control,
                      SearchScratch& scratch);

}  // namespace talvo

#endif  // TALVO_ENGINE_OBJECTIVE_H_
