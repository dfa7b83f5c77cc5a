// The memory guard: work that could not get the memory it will hold at its
// peak is refused with an R error before it starts, instead of meeting the
// kernel's out-of-memory killer halfway through.  It may raise an R error,
// so it runs in a routine's first stage.

#ifndef TALVO_BINDING_MEMORY_H_
#define TALVO_BINDING_MEMORY_H_

#include "../engine/talvo.h"

namespace talvo_r {

// Raises an R error when `bytes` (what the work about to start will hold at
// its peak) exceed 80 % of what this process can still get: the memory the
// system reports available, and the room left under the address-space and
// data limits and the cgroup's memory limit when they are set.  `what`
// describes the work for the message.
void check_memory(double bytes, const char* what);

// check_memory for one fit of this problem (every fitting routine holds at
// most one at a time) and `extra_bytes` more: the routine's results and the
// copies it makes of its arguments.  `what` names the work refused (a
// profile, a batch of curves); null names one fit of the problem.
void check_fit_memory(const talvo::Problem& problem, double extra_bytes,
                      talvo::SearchKind search = talvo::SearchKind::kMarquardt,
                      const char* what = nullptr);

}  // namespace talvo_r

#endif  // TALVO_BINDING_MEMORY_H_
