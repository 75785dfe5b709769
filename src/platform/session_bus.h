// Whether the session bus answers. Qt's accessibility bridge connects to the session bus on
// the UI thread when the first window is shown, and waits up to libdbus's 25 s for an
// answer: a bus that takes connections and never answers (a stopped or hung daemon) would
// keep the window from appearing that long. So the bus is asked at the start, on a thread
// of its own, while Qt starts; one that has not answered by the time the window is shown
// counts as none, and the program goes on as it does without a bus.
#pragma once

#include <chrono>
#include <future>

namespace platform {

class SessionBusCheck {
public:
    // Asks the bus of DBUS_SESSION_BUS_ADDRESS (a "unix:" address; others are left alone).
    SessionBusCheck();
    ~SessionBusCheck();
    SessionBusCheck(const SessionBusCheck&) = delete;
    SessionBusCheck& operator=(const SessionBusCheck&) = delete;

    // Waits for the answer, until `limit` after the start at most, and when the bus gave
    // none points the session bus address at nothing, so that whatever connects later
    // (Qt's bridge, the desktop's settings) fails at once instead of waiting. On the UI
    // thread, before any window is shown.
    void ForgetIfSilent();

private:
    std::chrono::steady_clock::time_point start_;
    std::future<bool> answered_;
};

}  // namespace platform
