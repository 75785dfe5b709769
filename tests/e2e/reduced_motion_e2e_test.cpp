// The blink and a person who asked the desktop for less motion: the real program under Xvfb
// and openbox with a private session bus, on which the desktop's own settings portal
// (xdg-desktop-portal with its GTK backend, and dconf behind GSettings) or a small portal of
// the test's own (tests/e2e/settings_portal.py) answers. Watched by X property events.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "accessibility_bus.h"
#include "program.h"
#include "story_titles.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr struct { int x, y; } kPoints[2] = {{100, 100}, {300, 300}};
const std::vector<std::string> kGnomeDesktop = {"XDG_CURRENT_DESKTOP=GNOME"};
constexpr auto kTick = 1300ms;

// Polls a file for a text: the only sign of readiness these helpers give.
bool FileSays(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds timeout) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(20ms)) {
        if (ReadFile(file).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

// Runs a command on the bus to its end; its standard output, or nullopt when it failed.
std::optional<std::string> RunOnBus(const AccessibilityBus& bus, const Session& session,
                                    const std::vector<std::string>& argv) {
    auto child = bus.Launch(argv);
    const auto status = child->WaitExit(30s);
    if (!status || status->code != 0) return std::nullopt;
    return ReadFile(session.dir() / (std::filesystem::path(argv.at(0)).filename().string() + ".stdout"));
}

// A session bus that takes connections and never says a word, as a stopped daemon does: a
// listening socket nobody accepts on.
class SilentBus {
public:
    explicit SilentBus(std::filesystem::path path) : path_(std::move(path)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0)
            ADD_FAILURE() << "no silent bus at " << path_;
    }
    ~SilentBus() {
        close(fd_);
        std::filesystem::remove(path_);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

class ReducedMotion : public testing::Test {
protected:
    void Start(const std::vector<std::string>& env) {
        work_ = std::make_unique<TempDir>();
        ProgramOptions options = SampleStory(BALLOONSTORY_EXE, SAMPLE_DIR, work_->path());
        options.extra_env = env;
        program_ = std::make_unique<RunningProgram>(session_, x_, options);
    }

    TitleObserver& titles() { return program_->titles(); }
    std::size_t Seen() { return titles().Changes().size(); }

    // Waits for the first composed title: the start's empty title is no blink.
    std::size_t AfterFirstTitle() {
        EXPECT_TRUE(titles().WaitFor(
            [](const auto& changes) {
                return std::ranges::any_of(changes, [](const auto& c) { return !c.value.empty(); });
            },
            10s))
            << Describe(titles().Changes());
        return Seen();
    }

    void Click() {
        const auto& p = kPoints[clicks_++ % 2];
        x_.Click(program_->window(), p.x, p.y);
    }

    // The empty titles among the changes from `since` on.
    std::size_t EmptiesSince(std::size_t since) {
        const auto raw = titles().Changes();
        return static_cast<std::size_t>(
            std::count_if(raw.begin() + static_cast<std::ptrdiff_t>(std::min(since, raw.size())), raw.end(),
                          [](const TitleChange& c) { return c.value.empty(); }));
    }

    // Clicks once and watches `ticks` refreshes of the timer after it: the click's title
    // arrives either way; whether any refresh emptied the title is the answer.
    bool Blinks(int ticks) {
        const std::size_t since = AfterFirstTitle();
        Click();
        const std::string title = ExpectedAfterStep(1).title;
        EXPECT_TRUE(titles().WaitFor(
            [&](const auto& changes) {
                return std::ranges::any_of(changes, [&](const auto& c) { return c.value == title; });
            },
            5s))
            << Describe(titles().Changes());
        std::this_thread::sleep_for(kTick * ticks);
        EXPECT_TRUE(StillRunning(program_->child()));
        return EmptiesSince(since) > 0;
    }

    Session session_;
    XClient x_{session_.display()};
    std::unique_ptr<TempDir> work_;
    std::unique_ptr<RunningProgram> program_;
    int clicks_ = 0;
};

bool GnomeAnimations(const AccessibilityBus& bus, const Session& session, bool enabled) {
    const std::string value = enabled ? "true" : "false";
    if (!RunOnBus(bus, session,
                  {"/usr/bin/gsettings", "set", "org.gnome.desktop.interface", "enable-animations", value}))
        return false;
    // The portal has it once it reads it back.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        const auto read =
            RunOnBus(bus, session,
                     {"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                      "--object-path", "/org/freedesktop/portal/desktop", "--method",
                      "org.freedesktop.portal.Settings.Read", "org.gnome.desktop.interface", "enable-animations"});
        if (read && read->find("<<" + value + ">>") != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// GNOME's "Reduced animation" (Settings › Accessibility) through the desktop's own portal:
// no empty title over ten seconds of refreshes and clicks; switched back while the
// program runs, the next refresh blinks again.
TEST_F(ReducedMotion, GnomeSwitchStopsTheBlinkAndBringsItBack) {
    AccessibilityBus bus(session_, false, kGnomeDesktop);
    ASSERT_TRUE(GnomeAnimations(bus, session_, false)) << ReadFile(session_.dir() / "dbus-daemon.log");
    Start(bus.Environment());
    const std::size_t since = AfterFirstTitle();
    const auto watch_until = std::chrono::steady_clock::now() + 10s;
    for (int step = 1; step <= 4; ++step) {
        Click();
        std::this_thread::sleep_for(700ms);
    }
    std::this_thread::sleep_until(watch_until);
    const std::string after_clicks = ExpectedAfterStep(4).title;
    EXPECT_EQ(EmptiesSince(since), 0u) << Describe(titles().Changes());
    EXPECT_EQ(titles().Changes().back().value, after_clicks) << Describe(titles().Changes());

    ASSERT_TRUE(GnomeAnimations(bus, session_, true));
    EXPECT_TRUE(WaitForRefresh(titles(), Seen(), after_clicks, kTick + 700ms))
        << "no blink within a refresh of the switch\n"
        << Describe(titles().Changes());
}

// The order of the desktops' settings, from a portal of the test's own: the
// freedesktop.org key decides where it is given, then GNOME's, then KDE's; with no portal,
// no session bus at all, or one that never answers, the title blinks as always (and the
// window does not wait for that bus: Qt's accessibility bridge would, for 25 s).
TEST_F(ReducedMotion, SettingsOfEachDesktopInTheirOrder) {
    struct Case {
        const char* what;
        // JSON for settings_portal.py; nullptr: the bus starts the installed portal; "": no
        // bus, or with `silent` a bus that takes connections and never answers
        const char* settings;
        bool blinks;
        bool silent = false;
    };
    const Case cases[] = {
        {"freedesktop.org: reduce", R"({"org.freedesktop.appearance": {"reduced-motion": ["u", 1]},
            "org.gnome.desktop.interface": {"enable-animations": ["b", true]}})",
         false},
        {"freedesktop.org: no preference, before GNOME", R"({"org.freedesktop.appearance": {"reduced-motion": ["u", 0]},
            "org.gnome.desktop.interface": {"enable-animations": ["b", false]}})",
         true},
        {"GNOME, before KDE", R"({"org.gnome.desktop.interface": {"enable-animations": ["b", false]},
            "org.kde.kdeglobals.KDE": {"AnimationDurationFactor": ["s", "1"]}})",
         false},
        {"KDE: instant", R"({"org.kde.kdeglobals.KDE": {"AnimationDurationFactor": ["s", "0"]}})", false},
        {"KDE: a number", R"({"org.kde.kdeglobals.KDE": {"AnimationDurationFactor": ["d", 0.0]}})", false},
        {"KDE: slower", R"({"org.kde.kdeglobals.KDE": {"AnimationDurationFactor": ["s", "0.5"]}})", true},
        {"a value of the wrong type", R"({"org.gnome.desktop.interface": {"enable-animations": ["s", "false"]}})",
         true},
        {"a portal without settings", "{}", true},
        {"the desktop's portal, as started by the bus, with its defaults", nullptr, true},
        {"no session bus", "", true},
        {"a session bus that never answers", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<AccessibilityBus> bus;
        std::unique_ptr<Child> portal;
        if (c.settings && *c.settings) {
            bus = std::make_unique<AccessibilityBus>(session_, false);
            portal = bus->Launch({"/usr/bin/python3", SETTINGS_PORTAL, c.settings});
            ASSERT_TRUE(FileSays(session_.dir() / "python3.stdout", "ready", 20s))
                << ReadFile(session_.dir() / "python3.stderr");
        } else if (!c.settings) {
            bus = std::make_unique<AccessibilityBus>(session_, false);
        }
        std::optional<SilentBus> silent;
        if (c.silent) silent.emplace(session_.dir() / "silent-bus");
        Start(bus      ? bus->Environment()
              : silent ? session_.Environment({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + silent->path().string()})
                       : session_.Environment());
        EXPECT_EQ(Blinks(2), c.blinks) << Describe(titles().Changes());
        program_->child().Stop();
        program_.reset();
        clicks_ = 0;
        if (portal) portal->Stop();
        std::filesystem::remove(session_.dir() / "python3.stdout");
    }
}

}  // namespace
}  // namespace e2e
