// The hold that keeps background work back until the window's first paint.
#include "platform/first_paint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far above a wake-up's scheduling delay on a busy machine, far below the limits below:
// work held longer than this after the paint waits for a limit, not for the paint.
constexpr auto kWakeUp = 200ms;

TEST(FirstPaint, WaitingReturnsAtOnceWhenNothingHolds) {
    const auto started = Clock::now();
    WaitForFirstPaint(10s);
    EXPECT_LT(Clock::now() - started, kWakeUp);
}

TEST(FirstPaint, WorkWaitsForThePaintAndNoLongerThanItsLimit) {
    struct Case {
        const char* what;
        bool paint;
        std::chrono::milliseconds limit;
    } cases[] = {{"released by the paint", true, 3s}, {"released by the limit", false, 300ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HoldUntilFirstPaint();
        const auto held = Clock::now();
        auto through = std::async(std::launch::async, [&] {
            WaitForFirstPaint(c.limit);
            return Clock::now();
        });
        EXPECT_EQ(through.wait_for(100ms), std::future_status::timeout) << "went through the hold";
        const auto released = c.paint ? Clock::now() : held + c.limit;
        if (c.paint) FirstPaintDone();
        const bool woke = through.wait_until(released + kWakeUp) == std::future_status::ready;
        EXPECT_TRUE(woke) << "still waiting " << kWakeUp.count() << " ms after its release";
        const auto at = through.get();
        EXPECT_GE(at, released - 5ms);
        FirstPaintDone();
    }
}

}  // namespace
}  // namespace platform
