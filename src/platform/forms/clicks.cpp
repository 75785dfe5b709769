/*
 * ClickTracker turns presses and releases into clicks. A press that starts a pair arms the
 * tracker, and its release inside the control is a click. A second press close enough in time and
 * place ends the pair and disarms, so its release yields no click.
 */
#include "platform/forms/clicks.h"

#include <cstdlib>

namespace platform {

void ClickTracker::Press(int x, int y, std::uint64_t time_ms, DoubleClickLimits limits) {
    // The time_ms >= first_time_ test keeps an earlier timestamp from wrapping the unsigned
    // difference. With a 500 ms interval, presses at 1000 and 1400 pair, while 1000 and 1500 do
    // not.
    const bool second = have_first_ && time_ms >= first_time_ &&
                        time_ms - first_time_ < static_cast<std::uint64_t>(limits.interval_ms) &&
                        std::abs(x - first_x_) <= limits.distance && std::abs(y - first_y_) <= limits.distance;
    if (second) {
        // A third press starts afresh rather than pairing with this one.
        have_first_ = false;
        armed_ = false;
        return;
    }
    have_first_ = true;
    first_x_ = x;
    first_y_ = y;
    first_time_ = time_ms;
    armed_ = true;
}

bool ClickTracker::Release(bool inside_control) {
    const bool click = armed_ && inside_control;
    // Every release disarms, so a release with no press before it is never a click.
    armed_ = false;
    return click;
}

}  // namespace platform
