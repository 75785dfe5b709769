// `./run --xvfb` for someone without a desktop: scripts/run-xvfb with the real program.
// It must say what goes on, print the story's titles as clicks move it on, leave a
// screenshot of the painted window with its title bar, on Ctrl+C (SIGINT to its whole
// process group, as a terminal sends it) stop the program and its X server, and leave
// nothing behind in the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "image.h"
#include "process.h"
#include "session.h"
#include "story_titles.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool WaitForText(const std::filesystem::path& file, const std::string& text, Child& run) {
    for (auto deadline = std::chrono::steady_clock::now() + 45s; std::chrono::steady_clock::now() < deadline;) {
        if (ReadFile(file).find(text) != std::string::npos) return true;
        if (!run.Running()) return false;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(RunOnVirtualDisplay, SaysWhatGoesOnPrintsTheStorySavesTheWindowAndStopsOnCtrlC) {
    TempDir dir;
    const std::filesystem::path screenshot = ArtifactDir() / "run-xvfb.png";
    const std::filesystem::path output = dir.path() / "output";
    const std::filesystem::path errors = dir.path() / "errors";
    // Its own temporary folder, so that what it leaves there is seen, and no runtime
    // folder, as in a bare shell: the script makes one there.
    const std::filesystem::path tmp = dir.path() / "tmp";
    std::filesystem::create_directory(tmp);
    LaunchOptions launch;
    launch.argv = {RUN_XVFB, BALLOONSTORY_EXE, screenshot.string()};
    launch.cwd = SAMPLE_DIR;
    launch.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(), "TMPDIR=" + tmp.string()};
    launch.stdout_path = output;
    launch.stderr_path = errors;
    Child run(launch);

    const std::string shot_line = "run: screenshot of the window: " + screenshot.string() + "\n";
    ASSERT_TRUE(WaitForText(output, shot_line, run)) << ReadFile(output) << run.HowItEnded();
    std::smatch display;
    const std::string said = ReadFile(output);
    const std::regex first_line(
        "^run: the story runs on the virtual X display (:[0-9]+), where nobody can click it; press Ctrl\\+C to stop "
        "it\n");
    ASSERT_TRUE(std::regex_search(said, display, first_line)) << said;
    EXPECT_TRUE(StillRunning(run));
    // The window with the window manager's frame: borders and a title bar.
    const auto [width, height] = PngSize(screenshot);
    EXPECT_GT(width, 400);
    EXPECT_GE(height - width, 10) << width << "x" << height << ": no title bar";

    // Someone clicks after all, first with the command it printed, then with XTEST at
    // points far from that one: each step's title reaches the terminal, in UTF-8, once.
    std::smatch click;
    ASSERT_TRUE(std::regex_search(said, click, std::regex("\nrun: to click the picture from another terminal: (.*)\n")))
        << said;
    {
        XClient x(display[1].str());
        const auto clients = x.Clients();
        ASSERT_EQ(clients.size(), 1u);
        for (int step = 0; step <= 3; ++step) {
            if (step == 1) {
                LaunchOptions command;
                command.argv = {"/bin/sh", "-c", click[1].str()};
                command.env = {"PATH=/usr/bin:/bin"};
                const auto clicked = Child(command).WaitExit(15s);
                ASSERT_TRUE(clicked && clicked->code == 0) << click[1].str();
            }
            if (step > 1) x.Click(clients[0].window, step % 2 ? 80 : 320, step % 2 ? 80 : 320);
            const std::string line = "title: " + ExpectedAfterStep(step).title + "\n";
            ASSERT_TRUE(WaitForText(output, line, run)) << "step " << step << "\n" << ReadFile(output);
            const std::string text = ReadFile(output);
            EXPECT_EQ(text.find(line), text.rfind(line)) << "printed twice: " << line;
        }
    }

    kill(-run.pid(), SIGINT);
    const auto exit = run.WaitExit(10s);
    if (!exit) run.Stop(SIGTERM);
    ASSERT_TRUE(exit) << "still running after Ctrl+C\n" << ReadFile(output) << ReadFile(errors);
    EXPECT_EQ(exit->code, 130);
    // Nothing complained on the way out: the program went before its X server.
    EXPECT_EQ(ReadFile(errors), "");
    EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + display[1].str().substr(1) + "-lock")) << "the X server is left";
    EXPECT_TRUE(std::filesystem::is_empty(tmp))
        << "left in the temporary folder: " << std::filesystem::directory_iterator(tmp)->path();
}

}  // namespace
}  // namespace e2e
