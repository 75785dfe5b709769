// When the music starts, heard from outside: the sound server receives the piece soon after
// the window's first paint, as the first-paint hold means, not when the hold's limit runs
// out. Both moments are put on one clock: the first paint is the first XDamage report on
// the program's window (StartWatch, as the window benchmarks see it), the music the first
// recorded sample above -50 dBFS, placed through the time of the recording's first sample
// (Recording::SampleZero, taken in blocks of 5 ms, within 5-10 ms of the server's clock).
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "audio.h"
#include "gaps.h"
#include "session.h"
#include "start_watch.h"
#include "story_run.h"
#include "temp_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kRate = 44100;
// The music starts 23 ms after the first paint here (more beside busy loops, up to about
// 50 ms); the hold lets the music wait up to 1 s for a paint that never comes.
constexpr double kLatestStartMs = 300;

TEST(MusicStart, ReachesTheServerSoonAfterTheFirstPaint) {
    Session session;
    PulseServer pulse(session);
    TempDir work;
    const auto midi = PrepareStory(work.path());
    // The piece may begin with a rest: its first sound as FluidSynth renders it.
    const auto reference = LoadSamples(RenderMidi(midi, session.dir() / "reference.wav"));
    const double rests_ms = 1000.0 * double(FirstSound(reference)) / kRate;

    bench::StartWatch watch(session.display());
    Recording recording(session, session.dir() / "capture.wav", 5ms);
    watch.Reset();
    auto program = session.Launch(BALLOONSTORY_EXE, work.path());
    const auto times = watch.Wait(program->pid(), program->started(), 15s);
    ASSERT_TRUE(times && times->painted_ms) << "no first paint seen; " << program->HowItEnded();
    ASSERT_TRUE(recording.WaitForSound(5s)) << "no music; " << program->HowItEnded();
    std::this_thread::sleep_for(200ms);  // the sound's first blocks are written out
    const auto heard = LoadSamples(recording.Stop());
    EXPECT_TRUE(StillRunning(*program));

    const double painted_ms = Ms(program->started() - recording.SampleZero()).count() + *times->painted_ms;
    const double sound_ms = 1000.0 * double(FirstSound(heard)) / kRate - rests_ms;
    std::cout << "figure: music reaches the server " << sound_ms - painted_ms << " ms after the first paint ("
              << *times->painted_ms << " ms after the launch)\n";
    EXPECT_LT(sound_ms - painted_ms, kLatestStartMs);
    // The hold keeps the music back until the paint: not even a block before it.
    EXPECT_GT(sound_ms - painted_ms, -10);
}

}  // namespace
}  // namespace e2e
