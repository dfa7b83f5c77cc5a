// Interrupt polls by the work done since the last one.  A poll asked once
// per loop iteration is asked too rarely where an iteration is long (a
// column of four million rows, a power of two billion products) and too
// often where it is short; counting the arithmetic instead asks after
// about the same amount of work everywhere, a millisecond or so, which
// keeps the time from Ctrl-C to the end of the work short whatever the
// sizes.  The only stretches it cannot break are single LAPACK calls.

#ifndef TALVO_ENGINE_METER_H_
#define TALVO_ENGINE_METER_H_

#include <cstdint>

#include "talvo.h"

namespace talvo {

struct WorkMeter {
  // About a millisecond of the engine's arithmetic.
  static constexpr std::uint64_t kPollEvery = std::uint64_t{1} << 20;

  const InterruptPoll* poll = nullptr;  // null: never interrupted
  std::uint64_t since_poll = 0;

  // Counts `ops` operations done, and asks the poll once kPollEvery have
  // been done since it was last asked.  Throws Interrupted on a yes.
  void add(std::uint64_t ops) {
    since_poll += ops;
    if (since_poll >= kPollEvery) ask();
  }
  // Asks the poll now.
  void ask() {
    since_poll = 0;
    if (poll != nullptr && poll->pending(poll->context)) throw Interrupted();
  }
};

}  // namespace talvo

#endif  // TALVO_ENGINE_METER_H_
