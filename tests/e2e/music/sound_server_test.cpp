// The music and a sound server that is not there when the piece begins, or goes away while
// it plays and comes back: the real program under Xvfb and openbox, its server started late
// or restarted by the test, and the server's sink recorded from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include "audio.h"
#include "gaps.h"
#include "story_run.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 11025;
constexpr int kHop = kRate / 50;  // 20 ms

std::string Name(SoundServer server) { return server == SoundServer::PipeWire ? "PipeWire" : "PulseAudio"; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// When the recording first carries sound, by the test's clock.
Clock::time_point FirstSoundAt(const Recording& recording, const fs::path& wav) {
    const std::size_t frame = FirstSound(LoadSamples(wav));
    return recording.SampleZero() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(frame) / 44100));
}

// When the server first lists a playback stream.
Clock::time_point WaitForStream(const PulseServer& pulse, const Session& session) {
    const fs::path listed = session.dir() / "sink-inputs.txt";
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        Child(
            LaunchOptions{{"/usr/bin/pactl", "list", "short", "sink-inputs"}, {}, pulse.ToolEnvironment(), listed, {}})
            .WaitExit(5s);
        if (!ReadFile(listed).empty()) return Clock::now();
    }
    return Clock::time_point::max();
}

// The story run to its end after the music's trouble: it ends by itself, as it always does.
void ExpectTheStoryEnds(const Session& session, Child& program, XClient& x, WindowId window) {
    ClickThroughTheStory(x, window);
    const auto status = program.WaitExit(15s);
    ASSERT_TRUE(status) << "the story did not reach its end";
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(ReadFile(session.StderrOf(BALLOONSTORY_EXE)), "");
}

class LateOrRestarted : public ::testing::TestWithParam<SoundServer> {};

// A login whose sound server comes up after the program: the piece is heard once it does,
// from its beginning.
TEST_P(LateOrRestarted, ThePieceBeginsWhenTheServerComesLate) {
    Session session;
    TempDir work;
    const fs::path midi = PrepareStory(work.path());
    // Nothing may start a server for the program: the test starts it.
    fs::create_directories(session.home() / ".config" / "pulse");
    std::ofstream(session.home() / ".config" / "pulse" / "client.conf") << "autospawn = no\n";

    auto program = session.Launch(BALLOONSTORY_EXE, work.path());
    XClient x(session.display());
    auto window = x.WaitForClient(program->pid(), 15s);
    ASSERT_TRUE(window);
    std::this_thread::sleep_until(program->started() + 2s);
    PulseServer pulse(session, GetParam(), false);
    Recording recording(pulse, session, session.dir() / "capture.wav", 5ms);
    pulse.Admit();
    const auto server_up = Clock::now();
    const auto stream = WaitForStream(pulse, session);
    ASSERT_TRUE(recording.WaitForSound(5s)) << "no music after the server came";
    std::this_thread::sleep_for(4s);
    const fs::path capture = recording.Stop();
    std::cout << "figure: " << Name(GetParam()) << " came 2 s after the program; the music's stream came "
              << std::lround(Seconds(stream - server_up) * 1000) << " ms after, its sound "
              << std::lround(Seconds(FirstSoundAt(recording, capture) - server_up) * 1000) << " ms after\n";

    const auto reference = LoadMono(RenderMidi(midi, session.dir() / "reference.wav"), kRate, 4);
    const auto heard = LoadMono(capture, kRate, 8);
    const std::vector<float> opening(reference.begin(), reference.begin() + 3 * kRate);
    const Alignment alignment = AlignSamples(opening, heard, kHop, 4 * kRate);
    EXPECT_GT(alignment.correlation, 0.9) << "the piece's opening is not in the recording";
    ExpectTheStoryEnds(session, *program, x, *window);
}

// A server restarted while the piece plays (a crash, an update): the music is back at the
// server within a second of its return and goes on from where it was heard.
TEST_P(LateOrRestarted, ThePieceGoesOnWhereItWasHeardWhenTheServerReturns) {
    Session session;
    PulseServer pulse(session, GetParam());
    TempDir work;
    const fs::path midi = PrepareStory(work.path());
    std::optional<Recording> before(std::in_place, session, session.dir() / "before.wav", 5ms);
    auto program = session.Launch(BALLOONSTORY_EXE, work.path());
    XClient x(session.display());
    auto window = x.WaitForClient(program->pid(), 15s);
    ASSERT_TRUE(window);
    std::this_thread::sleep_for(5s);  // into the piece
    const fs::path first = before->Stop();

    pulse.Restart(false);
    Recording after(pulse, session, session.dir() / "after.wav", 5ms);
    pulse.Admit();
    const auto server_back = Clock::now();
    const auto stream = WaitForStream(pulse, session);
    const bool music = after.WaitForSound(5s);
    std::this_thread::sleep_for(4s);
    const fs::path second = after.Stop();
    ASSERT_TRUE(music) << "no music after the server's return";
    const double back = Seconds(stream - server_back);
    std::cout << "figure: the music's stream back at the " << Name(GetParam()) << " server " << std::lround(back * 1000)
              << " ms after its return, its sound "
              << std::lround(Seconds(FirstSoundAt(after, second) - server_back) * 1000) << " ms after\n";
    EXPECT_LT(back, 1.0);

    // Where the piece was heard up to, and where it went on: the same place, give or take
    // what the last block held (a resume from what was rendered would skip what the
    // server held and never played, half a second).
    const auto reference = LoadMono(RenderMidi(midi, session.dir() / "reference.wav"), kRate, 30);
    const auto heard_before = LoadMono(first, kRate, 30);
    const std::vector<float> opening(reference.begin(), reference.begin() + 3 * kRate);
    const Alignment start = AlignSamples(opening, heard_before, kHop, 4 * kRate);
    ASSERT_GT(start.correlation, 0.9) << "the piece was not found in the recording before the restart";
    const double heard_up_to = double(heard_before.size() - static_cast<std::size_t>(start.lag)) / kRate;

    const auto heard_after = LoadMono(second, kRate, 30);
    const std::size_t resumed = FirstSound(LoadSamples(second)) / 4;  // 44.1 kHz frames to ours
    ASSERT_LT(resumed + 3 * kRate, heard_after.size());
    const std::vector<float> went_on(heard_after.begin() + static_cast<std::ptrdiff_t>(resumed),
                                     heard_after.begin() + static_cast<std::ptrdiff_t>(resumed + 3 * kRate));
    // Looked for within two seconds either way of where it was heard up to.
    const std::size_t from = static_cast<std::size_t>(std::max(0.0, heard_up_to - 2) * kRate);
    const std::vector<float> around(reference.begin() + static_cast<std::ptrdiff_t>(from), reference.end());
    const Alignment again = AlignSamples(went_on, around, kHop, 4 * kRate);
    const double went_on_at = double(from + static_cast<std::size_t>(again.lag)) / kRate;
    std::cout << "figure: heard up to " << heard_up_to << " s of the piece, went on at " << went_on_at
              << " s (likeness " << again.correlation << ")\n";
    EXPECT_GT(again.correlation, 0.8) << "what came back is not the piece";
    EXPECT_NEAR(went_on_at, heard_up_to, 0.25);
    ExpectTheStoryEnds(session, *program, x, *window);
}

INSTANTIATE_TEST_SUITE_P(Music, LateOrRestarted, ::testing::Values(SoundServer::PulseAudio, SoundServer::PipeWire),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace e2e
