// The program on Debian's default desktop: GNOME's compositor mutter (headless, with a
// virtual monitor) running it through its XWayland, and PipeWire with its PulseAudio
// service as the sound server. Driven and watched as an X client of the same XWayland, the
// music recorded from a null sink of the sound server.
#include <gtest/gtest.h>

#include <thread>

#include "audio.h"
#include "program.h"
#include "session.h"
#include "story_table.h"
#include "story_titles.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr struct { int x, y; } kPoints[2] = {{100, 100}, {300, 300}};

// PipeWire, its session manager and its PulseAudio service on the session's bus and runtime
// directory, with a null sink ("capture", as the recording expects) as the default output.
class PipeWire {
public:
    explicit PipeWire(const Session& session) : session_(session) {
        for (const char* server : {"/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/pipewire-pulse"})
            servers_.push_back(session.Launch(server, session.home()));
        const auto socket = session.runtime_dir() / "pulse" / "native";
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        if (!Pactl({"load-module", "module-null-sink", "sink_name=capture", "rate=44100"}) ||
            !Pactl({"set-default-sink", "capture"}))
            throw std::runtime_error("the PulseAudio service of PipeWire did not start: " +
                                     ReadFile(session.StderrOf("/usr/bin/pipewire-pulse")));
    }
    ~PipeWire() {
        for (auto server = servers_.rbegin(); server != servers_.rend(); ++server) (*server)->Stop();
    }
    PipeWire(const PipeWire&) = delete;
    PipeWire& operator=(const PipeWire&) = delete;

private:
    bool Pactl(const std::vector<std::string>& args) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto child = session_.Launch("/usr/bin/pactl", session_.home(), {}, args);
            const auto status = child->WaitExit(10s);
            if (status && status->code == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    const Session& session_;
    std::vector<std::unique_ptr<Child>> servers_;
};

// The whole story under mutter: the title after every step, the music at the sound server,
// and before the last step the window closed as mutter's close button closes it
// (WM_DELETE_WINDOW), which ends the program with exit code 0.
TEST(GnomeDesktop, WholeStoryWithMusicUnderMutterAndPipeWire) {
    Session session({.server = Server::MutterXwayland});
    PipeWire sound(session);
    Recording recording(session, ArtifactDir() / "gnome-music.wav");
    XClient x(session.display());
    TempDir cwd;
    RunningProgram program(session, x, SampleStory(BALLOONSTORY_EXE, SAMPLE_DIR, cwd.path()));
    const WindowId window = program.window();
    TitleObserver& titles = program.titles();
    EXPECT_TRUE(WaitForRefresh(titles, 0, ExpectedAfterStep(0).title, 5s)) << Describe(titles.Changes());

    constexpr int kLastClicked = story_table::kEndStep - 1;
    for (int step = 1; step <= kLastClicked; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::size_t since = titles.Changes().size();
        const auto& p = kPoints[step % 2];
        x.Click(window, p.x, p.y);
        const ExpectedStep expected = ExpectedAfterStep(step);
        if (expected.effect == StepEffect::Refresh) {
            ASSERT_TRUE(WaitForRefresh(titles, since, expected.title, 5s)) << Describe(titles.Changes());
        } else if (expected.effect == StepEffect::Frame) {
            ASSERT_TRUE(titles.WaitFor([&](const auto& changes) { return changes.back().value == expected.title; }, 5s))
                << Describe(titles.Changes());
        } else {
            std::this_thread::sleep_for(300ms);
        }
        // WM_NAME follows _NET_WM_NAME; a tick's blink may be under way when it is read.
        const std::string wm_name =
            expected.effect == StepEffect::Nothing ? ExpectedAfterStep(step - 1).title : expected.title;
        bool same = false;
        for (auto until = std::chrono::steady_clock::now() + 1s; !same && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(5ms))
            same = x.WmName(window) == wm_name;
        EXPECT_TRUE(same) << "WM_NAME " << x.WmName(window);
    }
    EXPECT_TRUE(recording.WaitForSound(10s)) << "nothing was heard at the sound server";
    EXPECT_GT(RmsDb(recording.Stop()), -60.0);

    x.SendDeleteWindow(window);
    const auto status = program.child().WaitExit(10s);
    ASSERT_TRUE(status) << "still running after the window was closed";
    EXPECT_EQ(status->code, 0) << program.Stderr();
    EXPECT_EQ(status->signal, 0);
}

}  // namespace
}  // namespace e2e
