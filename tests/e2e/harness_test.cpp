// The harness against a small Qt window of our own whose title reports what reached it.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <csignal>
#include <thread>

#include "session.h"
#include "temp_dir.h"
#include "title_observer.h"
#include "xclient.h"

namespace e2e {

// Used by the palette-screen test to get a window of the given colour and size.
WindowId MakeSolidWindow(XClient& x, Rgb colour, int width, int height);

namespace {

using namespace std::chrono_literals;

// Members are built in declaration order: the session starts first, the client connects to its
// display, then the fixture program is launched; destruction runs the other way. The constructor
// throws if no window of the program appears within 15 seconds.
struct Fixture {
    explicit Fixture(const std::vector<std::string>& args = {})
        : x(session.display()), child(session.Launch(FIXTURE_WINDOW, session.dir(), {}, args)) {
        auto found = x.WaitForClient(child->pid(), 15s);
        if (!found) throw std::runtime_error("fixture window did not appear");
        window = *found;
    }
    Session session;
    XClient x;
    std::unique_ptr<Child> child;
    WindowId window = 0;
};

bool TitleIs(const TitleObserver& titles, const std::string& expected) {
    // Holds once the latest distinct _NET_WM_NAME equals the expected text, within 5 seconds.
    return titles.WaitFor([&](const auto& changes) { return changes.back().value == expected; }, 5s);
}

bool TitleWas(const TitleObserver& titles, const std::string& expected) {
    // Holds if the text appeared at any point, so a title quickly replaced by the next one still
    // counts.
    return titles.WaitFor(
        [&](const auto& changes) {
            return std::ranges::any_of(changes, [&](const auto& c) { return c.value == expected; });
        },
        5s);
}

TEST(Harness, FindsTheClientAreaAndItsPixels) {
    Fixture f;
    Rect rect = f.x.Geometry(f.window);
    EXPECT_EQ(rect.width, 400);
    EXPECT_EQ(rect.height, 400);
    // A short-lived observer used only to wait until the window shows its starting title.
    ASSERT_TRUE(TitleIs(TitleObserver(f.session.display(), f.window), "fixture"));
    std::this_thread::sleep_for(300ms);  // first paint
    Image shot = f.x.Screenshot(f.window);
    ASSERT_EQ(shot.width, 400);
    ASSERT_EQ(shot.height, 400);
    struct {
        int x, y;
        Rgb colour;
    } cases[] = {{0, 0, {255, 0, 0}},
                 {199, 199, {255, 0, 0}},
                 {200, 0, {0, 255, 0}},
                 {0, 200, {0, 0, 255}},
                 {399, 399, {255, 255, 255}}};
    // One pixel in each 200×200 quadrant plus the far corner.
    for (const auto& c : cases) EXPECT_EQ(shot.Pixel(c.x, c.y), c.colour) << c.x << "," << c.y;

    auto path = ArtifactDir() / "harness-fixture.png";
    shot.SavePng(path);
    // Reloading with Qt checks that the PNG written is readable and keeps its colours.
    QImage saved(QString::fromStdString(path.string()));
    ASSERT_EQ(saved.width(), 400);
    EXPECT_EQ(saved.pixelColor(200, 0), QColor(0, 255, 0));
}

TEST(Harness, InputArrivesAtClientPointsAfterTheServerTimeBeforeIt) {
    Fixture f;
    TitleObserver titles(f.session.display(), f.window);
    struct {
        Button button;
        int x, y;
        const char* title;
    } cases[] = {
        {kLeft, 10, 20, "release 1 10 20"},
        {kRight, 390, 380, "release 2 390 380"},
        {kMiddle, 200, 100, "release 4 200 100"},
    };
    for (const auto& c : cases) {
        // The server time before the click is a lower bound for the stamp of the title it causes.
        unsigned long before = f.x.ServerTime();
        f.x.Click(f.window, c.x, c.y, c.button);
        // Each case's expected title names the button number as the fixture reports it.
        ASSERT_TRUE(TitleIs(titles, c.title)) << c.title;
        EXPECT_GE(titles.Changes().back().time, before) << c.title;
    }
    f.x.DoubleClick(f.window, 300, 50);
    // TitleWas, because the double-click title may already have been replaced.
    EXPECT_TRUE(TitleWas(titles, "double 300 50"));
    f.x.Keys({"a"});
    EXPECT_TRUE(TitleIs(titles, "key a"));
}

TEST(Harness, RecordsBothTitlePropertiesFromTheirStartingValue) {
    Fixture f;
    TitleObserver titles(f.session.display(), f.window);
    for (auto property : {TitleProperty::NetWmName, TitleProperty::WmName}) {
        auto changes = titles.Changes(property);
        ASSERT_FALSE(changes.empty());
        // The value found at the start carries time 0 in both properties.
        EXPECT_EQ(changes.front().time, 0u);
        EXPECT_EQ(changes.front().value, "fixture");
    }
    f.x.Click(f.window, 5, 5);
    EXPECT_TRUE(
        titles.WaitFor([](const auto& c) { return c.back().value == "release 1 5 5"; }, 5s, TitleProperty::WmName));
}

TEST(Harness, ReportsExitCodeAndPeakMemory) {
    Fixture f;
    EXPECT_FALSE(f.child->WaitExit(100ms));
    // The key e makes the fixture exit with code 7, as the expectations below require.
    f.x.Keys({"e"});
    auto exit = f.child->WaitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 7);
    EXPECT_EQ(exit->signal, 0);
    // A peak resident size over 1024 KiB shows the figure was really measured.
    EXPECT_GT(exit->max_rss_kib, 1024);
}

// A test that finds its program gone says how it went: the code or the signal, the end
// of what it said, and its core, kept beyond the test's temporary folder.
TEST(Harness, SaysHowAChildFoundGoneEnded) {
    const std::string pattern = ReadFile("/proc/sys/kernel/core_pattern");
    // A core_pattern starting with | pipes cores to a program, so no core file appears and the
    // expected message changes.
    const bool cores_are_files = !pattern.starts_with("|");
    struct Case {
        const char* what;
        const char* script;
        std::vector<std::string> said, unsaid;
    } cases[] = {
        {"exit",
         "sleep 0.3; for i in $(seq 30); do echo line $i >&2; done; exit 3",
         {"exited with code 3", "standard error:\nline 11\n", "line 30\n"},
         {"line 10\n", "signal"}},
        {"killed", "sleep 0.3; kill -KILL $$", {"signal 9 (SIGKILL)", "nothing on its standard error"}, {"core"}},
        {"crash",
         "sleep 0.3; echo about to crash >&2; kill -SEGV $$",
         {"signal 11 (SIGSEGV)", cores_are_files ? "its core kept as " : "left a core that was not found",
          "about to crash"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work, cores;
        LaunchOptions launch;
        launch.argv = {"/bin/sh", "-c", c.script};
        launch.cwd = work.path();
        launch.env = {"PATH=/usr/bin:/bin"};
        launch.stderr_path = work.path() / "stderr";
        Child child(launch, cores.path());
        // True while the child runs; after it has ended, the result is false and carries the
        // description.
        EXPECT_TRUE(StillRunning(child));
        ASSERT_TRUE(child.WaitExit(10s));
        const auto ended = StillRunning(child);
        ASSERT_FALSE(ended);
        const std::string message = ended.message();
        for (const auto& text : c.said) EXPECT_NE(message.find(text), std::string::npos) << text << " in " << message;
        for (const auto& text : c.unsaid) EXPECT_EQ(message.find(text), std::string::npos) << text << " in " << message;
        if (std::string(c.what) == "crash" && cores_are_files) {
            // The kept core is named after the shell and its pid inside the cores folder.
            const auto kept = cores.path() / ("core-sh-" + std::to_string(child.pid()));
            EXPECT_TRUE(std::filesystem::exists(kept));
            EXPECT_NE(message.find(kept.string()), std::string::npos) << message;
        }
    }
}

TEST(Harness, AsksTheWindowManagerToMaximiseAndToClose) {
    Fixture f({"resizable"});
    f.x.RequestMaximize(f.window);
    // Polls for up to 200 × 10 ms = 2 s while the width is still 400.
    for (int i = 0; i < 200 && f.x.Geometry(f.window).width == 400; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(f.x.Geometry(f.window).width, 900);
    f.x.RequestClose(f.window);
    auto exit = f.child->WaitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
}

TEST(Harness, LeavesNoServerOrProgramBehind) {
    std::string socket;
    pid_t program = 0;
    {
        Fixture f;
        // A display ":n" has its socket at /tmp/.X11-unix/Xn.
        socket = "/tmp/.X11-unix/X" + f.session.display().substr(1);
        program = f.child->pid();
        EXPECT_TRUE(std::filesystem::exists(socket));
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
    // kill with signal 0 only checks for the process; a failure means it no longer exists.
    EXPECT_NE(kill(program, 0), 0);
}

TEST(Harness, ReadsPixelsOfAPaletteScreen) {
    // An 8-bit screen forces Screenshot through the colormap lookup instead of the channel masks.
    Session session({.depth = 8});
    XClient x(session.display());
    ASSERT_EQ(x.ScreenDepth(), 8);
    WindowId window = MakeSolidWindow(x, {0xff, 0x80, 0x10}, 64, 32);
    std::this_thread::sleep_for(100ms);
    Image shot = x.Screenshot(window);
    EXPECT_EQ(shot.width, 64);
    EXPECT_EQ(shot.Pixel(10, 10), (Rgb{0xff, 0x80, 0x10}));
}

}  // namespace
}  // namespace e2e
