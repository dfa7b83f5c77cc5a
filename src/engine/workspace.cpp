// The caller's handle on a workspace, and what it may read of the last fit.

#include "phases.h"

namespace talvo {

Workspace::Workspace(const InterruptPoll* interrupt)
    : state_(new FitWorkspace) {
  state_->meter.poll = interrupt;
}

Workspace::~Workspace() = default;

FitWorkspace& fit_state(Workspace& ws) { return *ws.state_; }

const FitWorkspace& fit_state(const Workspace& ws) { return *ws.state_; }

const double* Workspace::coef() const { return state_->coef.data(); }

const double* Workspace::rates() const { return state_->rates.data(); }

double Workspace::shape() const { return state_->shape_parameter; }

void Workspace::fitted(double* out) const {
  fitted_values(*state_, static_cast<int>(state_->residual.size()), out);
}

}  // namespace talvo
