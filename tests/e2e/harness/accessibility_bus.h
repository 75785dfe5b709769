// A private D-Bus session for one test with the accessibility bus on it, as a desktop with
// assistive technology switched on has: dbus-daemon, at-spi-bus-launcher, and the
// accessibility status set. Programs get it through Environment(). Torn down by the
// destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace e2e {

class AccessibilityBus {
public:
    // `enabled`: switch accessibility on for toolkits at once (a screen reader that starts
    // switches it on by itself). `extra_env` ("NAME=value") is the desktop's: the bus, the
    // services it starts and every program started here get it (XDG_CURRENT_DESKTOP picks
    // the portal's backend).
    AccessibilityBus(const Session& session, bool enabled, std::vector<std::string> extra_env = {});
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    const std::string& address() const { return address_; }
    // The session's environment with this bus: DBUS_SESSION_BUS_ADDRESS among `extra`.
    std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const;
    // Starts a program with that environment, its output in the session's directory.
    std::unique_ptr<Child> Launch(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {}) const;

private:
    const Session& session_;
    std::vector<std::string> extra_env_;
    std::string address_;
    std::unique_ptr<Child> daemon_;
    std::unique_ptr<Child> launcher_;
};

}  // namespace e2e
