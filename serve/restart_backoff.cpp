/*
 * Turns the run of failed openings into a pause and a due time, doubling from the first pause up
 * to the longest.
 */
#include "serve/restart_backoff.h"

#include <algorithm>

namespace kald::serve {

Clock::Duration RestartBackoff::Ended(bool opened, Clock::TimePoint now) {
    if (opened) failures_ = 0;
    // The shift stops at 6, which gives 64 s: already past the minute's cap, and a long outage
    // cannot overflow it.
    const Clock::Duration pause = std::min(kFirstRestartPause * (1 << std::min(failures_, 6)), kLongestRestartPause);
    ++failures_;
    due_ = now + pause;
    return pause;
}

}  // namespace kald::serve
