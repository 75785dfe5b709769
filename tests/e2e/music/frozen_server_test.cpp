// The multimedia commands that wait on the UI thread, against a sound server that stops
// answering while three pieces play into it: "play ... wait" comes back, and "close all"
// waits for the three sequencers' ends once, not once each.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "audio.h"
#include "midi_fixture.h"
#include "platform/music/mmsystem.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Status(const std::string& device, const char* item) {
    char reply[32] = "";
    platform::mciSendStringA(("status " + device + " " + item).c_str(), reply, sizeof reply, nullptr);
    return reply;
}

unsigned long Position(const std::string& device) { return std::stoul("0" + Status(device, "position")); }

TEST(FrozenSoundServer, PlayWaitAndCloseAllComeBack) {
    Session session;
    PulseServer pulse(session);
    setenv("XDG_RUNTIME_DIR", session.runtime_dir().c_str(), 1);
    setenv("HOME", session.home().c_str(), 1);
    const auto file = session.dir() / "piece.mid";
    fixture::Write(file, fixture::Smf(0, 480, {fixture::Note(40)}));  // twenty seconds

    StreamWatch streams(session);
    const std::string devices[] = {"one", "two", "three"};
    for (const auto& device : devices) {
        ASSERT_EQ(
            platform::mciSendStringA(("open \"" + file.string() + "\" alias " + device).c_str(), nullptr, 0, nullptr),
            0u);
        ASSERT_EQ(platform::mciSendStringA(("play " + device).c_str(), nullptr, 0, nullptr), 0u);
    }
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && (streams.PlaybackStreamsOpened() < 3 || Position("one") == 0 ||
                                       Position("two") == 0 || Position("three") == 0))
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(streams.PlaybackStreamsOpened(), 3);

    pulse.Signal(SIGSTOP);
    // Held once the server's buffers are full: the positions stop.
    for (unsigned long last = ~0ul; Clock::now() < deadline + 5s && Position("one") != last;) {
        last = Position("one");
        std::this_thread::sleep_for(300ms);
    }

    auto started = Clock::now();
    auto waited =
        std::async(std::launch::async, [] { return platform::mciSendStringA("play one wait", nullptr, 0, nullptr); });
    const bool returned = waited.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "\"play one wait\" is held by the frozen server";
    if (!returned) {
        pulse.Signal(SIGCONT);  // the piece plays out, and the wait ends
        waited.wait();
        pulse.Signal(SIGSTOP);
    }
    EXPECT_EQ(waited.get(), 0u);
    EXPECT_LT(Clock::now() - started, 2500ms);

    started = Clock::now();
    EXPECT_EQ(platform::mciSendStringA("close all", nullptr, 0, nullptr), 0u);
    const auto closing = Clock::now() - started;
    EXPECT_LT(closing, 1000ms) << "three sequencers held: half a second once, not each";
    EXPECT_EQ(Status("one", "mode"), "");
    pulse.Signal(SIGCONT);
}

}  // namespace
}  // namespace e2e
