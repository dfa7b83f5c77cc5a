#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <time.h>

#include "interrupt.h"

namespace talvo_r {

namespace {

double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         1e-9 * static_cast<double>(ts.tv_nsec);
}

void check_user_interrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

InterruptWatch::InterruptWatch() : next_check_(0.0), seen_(false) {
  poll_.pending = &InterruptWatch::pending;
  poll_.context = this;
}

bool InterruptWatch::pending(void* context) {
  InterruptWatch* self = static_cast<InterruptWatch*>(context);
  if (self->seen_) return true;
  const double now = seconds_now();
  if (now < self->next_check_) return false;
  self->next_check_ = now + 0.02;
  // FALSE: the check jumped out, which only an interrupt (or an error in an
  // event handler, which is as good a reason to stop) does.
  self->seen_ = (R_ToplevelExec(check_user_interrupt, nullptr) == FALSE);
  return self->seen_;
}

void raise_interrupt() {
  SEXP condition = PROTECT(Rf_allocVector(VECSXP, 0));
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("condition"));
  Rf_setAttrib(condition, R_ClassSymbol, classes);
  SEXP signal = PROTECT(Rf_lang2(Rf_install("signalCondition"), condition));
  Rf_eval(signal, R_BaseEnv);
  SEXP abort =
      PROTECT(Rf_lang2(Rf_install("invokeRestart"), Rf_mkString("abort")));
  Rf_eval(abort, R_BaseEnv);
  UNPROTECT(4);
}

}  // namespace talvo_r
