/*
 * Starts a private session bus with dbus-daemon on a socket in the session's folder and waits for
 * the socket to appear. It then starts at-spi-bus-launcher on that bus and asks it for GetAddress
 * with dbus-send until it answers, and sets IsEnabled when asked to. Every program started through
 * Launch gets the session's environment, the desktop's extra variables and
 * DBUS_SESSION_BUS_ADDRESS. The destructor stops the launcher before the daemon.
 */
#include "accessibility_bus.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {
namespace {

// This is both the whole polling deadline in WaitUntil and the limit on each single dbus-send
// call.
constexpr auto kStartTimeout = std::chrono::seconds(20);

// Polls for a start-up condition, the only thing these servers offer to wait on.
template <class Done>
void WaitUntil(Done done, Child& child, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!done()) {
        // A server that dies during start-up ends the wait at once instead of after the full 20 s.
        if (!child.Running() || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error(what + " did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

AccessibilityBus::AccessibilityBus(const Session& session, bool enabled, std::vector<std::string> extra_env)
    : session_(session), extra_env_(std::move(extra_env)) {
    const std::filesystem::path socket = session.dir() / "session-bus";
    LaunchOptions daemon;
    daemon.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                   "--address=unix:path=" + socket.string()};
    daemon.env = session.Environment(extra_env_);
    daemon.stdout_path = session.dir() / "dbus-daemon.log";
    daemon.stderr_path = session.dir() / "dbus-daemon.log";
    // Started directly rather than through Launch, because Launch's environment needs address_,
    // which is set only on the next line; both streams share one log file.
    daemon_ = std::make_unique<Child>(daemon);
    address_ = "unix:path=" + socket.string();
    WaitUntil([&] { return std::filesystem::exists(socket); }, *daemon_, "dbus-daemon");

    // The launcher answers on the session bus once the accessibility bus is up.
    launcher_ = Launch({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    // One dbus-send call to the launcher; it counts only when it exits with code 0, and a call
    // that times out counts as a failure.
    auto ask = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                         "/org/a11y/bus"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = Launch(argv);
        const auto status = child->WaitExit(kStartTimeout);
        return status && status->code == 0;
    };
    // The launcher is the child that is watched, so the polling stops if it dies.
    WaitUntil([&] { return ask({"org.a11y.Bus.GetAddress"}); }, *launcher_, "at-spi-bus-launcher");
    if (enabled && !ask({"org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                         "variant:boolean:true"}))
        throw std::runtime_error("cannot switch accessibility on");
}

AccessibilityBus::~AccessibilityBus() {
    // Each server leads a process group of its own, which holds what it started: the
    // accessibility bus's daemon, the services the buses started. The registry ends with
    // its bus.
    for (Child* server : {launcher_.get(), daemon_.get()}) {
        if (!server) continue;
        // The negative pid signals the whole process group, which Child set up with setpgid; Stop
        // then signals the leader itself, reaps it, and kills it if it outlives the grace period.
        if (server->Running()) kill(-server->pid(), SIGTERM);
        server->Stop(SIGTERM);
    }
}

std::vector<std::string> AccessibilityBus::Environment(const std::vector<std::string>& extra) const {
    // Order: the desktop's variables, then the bus address, then the caller's; the session's
    // Environment receives them all together.
    std::vector<std::string> all = extra_env_;
    all.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    all.insert(all.end(), extra.begin(), extra.end());
    return session_.Environment(all);
}

std::unique_ptr<Child> AccessibilityBus::Launch(const std::vector<std::string>& argv,
                                                const std::filesystem::path& cwd) const {
    LaunchOptions launch;
    launch.argv = argv;
    // An empty cwd means the session's home.
    launch.cwd = cwd.empty() ? session_.home() : cwd;
    launch.env = Environment();
    // Output files are named after the program's file name, so a second launch of the same program
    // truncates the first one's files.
    const std::string name = std::filesystem::path(argv.at(0)).filename().string();
    launch.stdout_path = session_.dir() / (name + ".stdout");
    launch.stderr_path = session_.dir() / (name + ".stderr");
    return std::make_unique<Child>(launch);
}

}  // namespace e2e
