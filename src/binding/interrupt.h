// Ctrl-C during a fit.
//
// R notices an interrupt only when asked, and asking (R_CheckUserInterrupt)
// jumps out with longjmp when the answer is yes, which would skip the
// destructors of every C++ buffer on the way.  So the question is asked
// inside R_ToplevelExec, which catches that jump and returns FALSE; the
// engine then ends the fit normally, every buffer is released, and only
// then is the interrupt raised again for R to see.

#ifndef TALVO_BINDING_INTERRUPT_H_
#define TALVO_BINDING_INTERRUPT_H_

#include "../engine/talvo.h"

namespace talvo_r {

// The engine's poll, answering at most every 20 ms (asking R costs a
// context and a look at the event queue; the clock is cheap).
class InterruptWatch {
 public:
  InterruptWatch();
  const talvo::InterruptPoll* poll() const { return &poll_; }
  bool seen() const { return seen_; }

 private:
  static bool pending(void* context);
  talvo::InterruptPoll poll_;
  double next_check_;
  bool seen_;
};

// Signals R's own interrupt condition (what Ctrl-C gives, so
// tryCatch(interrupt = ) sees it) and, when no handler takes it, returns to
// the top level as an interrupt does.  Call it only when no C++ object with
// a destructor is alive.
void raise_interrupt();

}  // namespace talvo_r

#endif  // TALVO_BINDING_INTERRUPT_H_
