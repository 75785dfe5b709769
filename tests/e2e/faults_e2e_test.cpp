// Faults from outside the real program while its story runs and its music plays: the X
// server (and with it a broken pipe) or the audio server going away, the usual ending
// signals, and a storm of clicks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "audio.h"
#include "program.h"
#include "story_table.h"
#include "story_titles.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kAudibleDb = -45;

// Far-apart points in turn: no click is the second half of a double-click.
std::pair<int, int> Point(int click) { return click % 2 ? std::pair{80, 80} : std::pair{320, 320}; }

void ClickSteps(XClient& x, WindowId window, int steps, int first_click = 0) {
    for (int i = first_click; i < first_click + steps; ++i) {
        const auto [px, py] = Point(i);
        x.Click(window, px, py);
        std::this_thread::sleep_for(150ms);
    }
}

ProgramOptions StoryIn(const TempDir& work) { return SampleStory(BALLOONSTORY_EXE, SAMPLE_DIR, work.path()); }

TEST(Faults, XServerGoesAwayMidStory) {
    Session session;
    PulseServer pulse(session);
    TempDir work;
    StoryIn(work);
    auto program = session.Launch(BALLOONSTORY_EXE, work.path());
    {
        // The test's own connections go first: Xlib would end the test with the server.
        XClient x(session.display());
        auto window = x.WaitForClient(program->pid(), 15s);
        ASSERT_TRUE(window);
        ClickSteps(x, *window, 10);
    }
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(ReadFile(session.StderrOf(BALLOONSTORY_EXE)), "");
    // A write into the closed connection raises SIGPIPE, which must not end the program
    // before it can say why; whether a write comes first is a race, so the signal is sent.
    kill(program->pid(), SIGPIPE);
    ASSERT_FALSE(program->WaitExit(500ms)) << "ended by a broken pipe";
    session.StopServer();

    const auto status = program->WaitExit(15s);
    ASSERT_TRUE(status) << "still running after its X server went away";
    EXPECT_EQ(status->signal, 0) << strsignal(status->signal);
    EXPECT_EQ(status->code, 1);
    const std::string errors = ReadFile(session.StderrOf(BALLOONSTORY_EXE));
    std::cout << "standard error: " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.back(), '\n');
}

std::string Since(const std::vector<TitleChange>& changes, std::size_t first) {
    return Describe(
        std::vector(changes.begin() + static_cast<std::ptrdiff_t>(std::min(first, changes.size())), changes.end()));
}

// Clicks every step of the story, each once its title has come.
void ClickToTheEnd(RunningProgram& run, XClient& x) {
    std::size_t seen_before = 0;
    for (int step = 1; step <= story_table::kEndStep; ++step) {
        const std::size_t seen = run.titles().Changes().size();
        const auto [px, py] = Point(step);
        x.Click(run.window(), px, py);
        const ExpectedStep expected = ExpectedAfterStep(step);
        if (expected.title.empty()) {
            // Nothing to wait for; the next click comes as a quick hand's would. Two clicks a
            // millisecond apart can reach the program as one (seen 1 run in 12: the first
            // press, then a release at the second click's point, and no second press).
            std::this_thread::sleep_for(100ms);
            continue;
        }
        ASSERT_TRUE(run.titles().WaitFor(
            [&](const std::vector<TitleChange>& changes) {
                for (std::size_t i = seen; i < changes.size(); ++i)
                    if (changes[i].value == expected.title) return true;
                return false;
            },
            5s))
            << "no title for step " << step << "; the titles since the click before:\n"
            << Since(run.titles().Changes(), seen_before);
        seen_before = seen;
    }
}

// The sample story running, its music going to a private PulseAudio server and recorded.
struct PlayingStory {
    Session session;
    PulseServer pulse{session};
    XClient x{session.display()};
    TempDir work;
    Recording recording{session, session.dir() / "capture.wav"};
    RunningProgram run{session, x, StoryIn(work)};
};

TEST(Faults, AudioServerGoesAwayMidPiece) {
    PlayingStory story;
    auto& [session, pulse, x, work, recording, run] = story;
    std::this_thread::sleep_for(4s);  // into the piece
    ASSERT_GT(RmsDb(recording.Stop()), kAudibleDb) << "the music did not play";

    pulse.Kill();
    // Long enough for the audio output to find its server gone.
    std::this_thread::sleep_for(2s);
    const double cpu_before = CpuSeconds(run.child().pid());
    std::this_thread::sleep_for(5s);
    const double cpu_share = (CpuSeconds(run.child().pid()) - cpu_before) / 5;
    std::cout << "figure: CPU share after the audio server went away " << cpu_share * 100 << "% of one core\n";
    EXPECT_LT(cpu_share, 0.5) << "something spins";

    ClickToTheEnd(run, x);
    const auto status = run.child().WaitExit(15s);
    ASSERT_TRUE(status) << "the story did not end";
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(run.Stderr(), "");
}

// A sound server that stops answering (a hung one, here stopped by SIGSTOP) while the piece
// plays leaves the music's output blocked in a write: the story still ends at once.
TEST(Faults, FrozenAudioServerDoesNotHoldUpTheEnd) {
    PlayingStory story;
    auto& [session, pulse, x, work, recording, run] = story;
    std::this_thread::sleep_for(3s);  // into the piece
    ASSERT_GT(RmsDb(recording.Stop()), kAudibleDb) << "the music did not play";
    pulse.Signal(SIGSTOP);
    std::this_thread::sleep_for(1s);  // the server's buffer runs out; the next write blocks

    ClickToTheEnd(run, x);
    const auto last_step = std::chrono::steady_clock::now();
    const auto status = run.child().WaitExit(15s);
    const auto took = std::chrono::steady_clock::now() - last_step;
    pulse.Signal(SIGCONT);
    ASSERT_TRUE(status) << "still running 15 s after the last step";
    std::cout << "figure: exit " << std::chrono::duration<double>(took).count() << " s after the last step\n";
    EXPECT_LT(took, 1s);
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(run.Stderr(), "");
}

class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, EndsPromptlyWithoutACoreWhileTheMusicPlays) {
    const int signal = GetParam();
    PlayingStory story;
    auto& [session, pulse, x, work, recording, run] = story;
    ClickSteps(x, run.window(), 5);
    std::this_thread::sleep_for(3s);
    ASSERT_GT(RmsDb(recording.Stop()), kAudibleDb) << "the music did not play";

    const auto sent = std::chrono::steady_clock::now();
    kill(run.child().pid(), signal);
    const auto status = run.child().WaitExit(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(status) << "still running after " << strsignal(signal);
    std::cout << "figure: ended " << took.count() << " ms after " << sigabbrev_np(signal) << "\n";
    // At once, as a user who closes a terminal expects: a thread that holds the exit up
    // (an output draining, a join that waits out a period, the sequencer's 500 ms wait for
    // its thread) shows here even when it lets go. The end takes about 15 ms.
    EXPECT_LE(took, 300ms) << "the end took " << took.count() << " ms";
    // Ended by the signal itself (which makes no core), or by a clean exit.
    EXPECT_TRUE(status->signal == signal || (status->signal == 0 && status->code == 0))
        << "signal " << status->signal << ", code " << status->code;
    EXPECT_EQ(run.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, EndingSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Every title seen must be one the story shows, in the story's order: the step of each
// is at least that of the one before. Returns the step of the last one, or -1 at the
// first title out of place.
int LastStepInStoryOrder(const std::vector<TitleChange>& changes, std::string& trouble) {
    int step = 0;
    for (const TitleChange& change : changes) {
        if (change.value.empty()) continue;
        int found = step;
        while (found < story_table::kEndStep && ExpectedAfterStep(found).title != change.value) ++found;
        if (found == story_table::kEndStep) {
            trouble = "after step " + std::to_string(step) + ": " + change.value.substr(0, 120);
            return -1;
        }
        step = found;
    }
    return step;
}

TEST(Faults, StormOfAThousandClicksInOneSecond) {
    Session session;
    PulseServer pulse(session);
    XClient x(session.display());

    // A run clicked at a person's pace, for the memory it takes.
    long paced_peak_kib = 0;
    {
        TempDir work;
        RunningProgram run(session, x, StoryIn(work));
        std::this_thread::sleep_for(2s);
        ClickSteps(x, run.window(), story_table::kEndStep);
        const auto status = run.child().WaitExit(15s);
        ASSERT_TRUE(status) << "the paced story did not end";
        ASSERT_EQ(status->code, 0);
        paced_peak_kib = status->max_rss_kib;
    }

    TempDir work;
    RunningProgram run(session, x, StoryIn(work));
    std::this_thread::sleep_for(2s);
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < 1000; ++i) points.push_back(Point(i));
    const auto burst = std::chrono::steady_clock::now();
    x.ClickBurst(run.window(), points, 1ms);
    std::cout << "figure: 1000 clicks sent in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - burst).count()
              << " ms\n";

    // The 76 refreshes pause 60 ms each: a few seconds of work queued up.
    const auto status = run.child().WaitExit(60s);
    ASSERT_TRUE(status) << "the story did not end";
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(run.Stderr(), "");

    // The exit with code 0, nobody having closed the window, is the end at step 100. The
    // titles seen must keep the story's order; which of the last ones are seen is not
    // fixed: steps 77 to 100 take a few milliseconds once the refreshes are done, and a
    // title whose window is already gone can no longer be read from outside.
    std::string trouble;
    const int last = LastStepInStoryOrder(run.titles().Changes(), trouble);
    EXPECT_GE(last, 1) << trouble;
    std::cout << "figure: the storm's titles seen: " << run.titles().Changes().size() << ", the last of step " << last
              << "; ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - burst).count()
              << " ms after the first click\n";

    std::cout << "figure: peak memory, paced " << paced_peak_kib << " KiB, storm " << status->max_rss_kib << " KiB\n";
    EXPECT_LE(status->max_rss_kib, paced_peak_kib + 8 * 1024);
}

}  // namespace
}  // namespace e2e
