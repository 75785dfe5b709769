// The sequencer with real FluidSynth, rendering to the engine's "file" output, which keeps
// real time, so that tests hear what was played without an audio device.
#include "platform/music/midi_sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <numeric>
#include <thread>
#include <vector>

#include "address_space_limit.h"
#include "midi_fixture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The 16-bit samples of a raw recording.
std::vector<std::int16_t> Samples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int Peak(const std::filesystem::path& file) {
    int top = 0;
    for (const int sample : Samples(file)) top = std::max(top, std::abs(sample));
    return top;
}

// What the sequencer is handed of a file.
MidiPlayback Piece(const fixture::Bytes& file) { return MidiPiece::Read(file).playback; }

class MidiSequencerTest : public ::testing::Test {
protected:
    SynthOutput ToFile() {
        SynthOutput options;
        options.drivers = {"file"};
        options.file_name = (dir.path() / "out.raw").string();
        return options;
    }
    fixture::TempDir dir;
};

TEST_F(MidiSequencerTest, PlaysTheFileOnceAndEnds) {
    const auto started = Clock::now();
    {
        MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(2)})), ToFile());
        sequencer.Play(std::nullopt, std::nullopt);
        EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Playing);
        sequencer.WaitUntilDone();
        EXPECT_TRUE(sequencer.Audible());
        EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Stopped);
        EXPECT_GE(sequencer.PositionTick(), 960u);
    }
    // One second of music, played in real time, not all at once, and once.
    EXPECT_GE(Clock::now() - started, 900ms);
    EXPECT_LT(Clock::now() - started, 1900ms);
    EXPECT_GT(Peak(dir.path() / "out.raw"), 1000);
}

TEST_F(MidiSequencerTest, StopsAtTheEndTick) {
    MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(8)})), ToFile());
    sequencer.Play(std::nullopt, 480u);
    sequencer.WaitUntilDone();
    EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Stopped);
    EXPECT_LT(sequencer.PositionTick(), 960u);
}

// The "file" output writes in real time while it is open, silence included: a file that
// stops growing is an output that was closed.
bool StopsGrowing(const std::filesystem::path& file) {
    std::uintmax_t last = 0;
    for (auto deadline = Clock::now() + 15s; Clock::now() < deadline;) {
        std::this_thread::sleep_for(700ms);
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (!error && size > 0 && size == last) return true;
        last = error ? 0 : size;
    }
    return false;
}

TEST_F(MidiSequencerTest, OutputClosesAfterThePieceAndOpensAgainToPlay) {
    const auto folder = dir.path() / "output";
    const auto out = folder / "out.raw";
    std::filesystem::create_directory(folder);
    auto options = ToFile();
    options.file_name = out.string();
    MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(1)})), options);
    sequencer.Play(std::nullopt, std::nullopt);
    sequencer.WaitUntilDone();
    EXPECT_TRUE(StopsGrowing(out));

    // An output that no longer opens: nothing waits for it, and the piece stays meant to play.
    std::filesystem::remove_all(folder);
    sequencer.Play(0u, std::nullopt);
    sequencer.WaitUntilDone();
    EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Playing);
    EXPECT_EQ(sequencer.PositionTick(), 0u);
    EXPECT_FALSE(std::filesystem::exists(out));

    // Once it opens again, so does the music, however many requests come while it opens
    // (under ThreadSanitizer: without racing the thread that opens it).
    std::filesystem::create_directory(folder);
    sequencer.Play(0u, std::nullopt);
    EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Playing);
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(1ms);
        sequencer.Play(0u, std::nullopt);
    }
    // Tried again within 750 ms of the try before.
    for (auto deadline = Clock::now() + 1s; sequencer.PositionTick() == 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    sequencer.WaitUntilDone();
    EXPECT_TRUE(sequencer.Audible());
    EXPECT_GT(Peak(out), 1000);
}

// An output that fails while it plays (the sound server gone) is closed, and tried again
// until one opens: the piece goes on from where it was, without another Play.
TEST_F(MidiSequencerTest, AnOutputThatFailsIsTriedAgainAndThePieceGoesOn) {
    const auto out = dir.path() / "out.raw";
    std::filesystem::create_symlink("/dev/full", out);  // every write fails with "no space"
    auto options = ToFile();
    options.file_name = out.string();
    MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(1)})), options);
    sequencer.Play(std::nullopt, std::nullopt);
    const auto started = Clock::now();
    sequencer.WaitUntilDone();
    EXPECT_LT(Clock::now() - started, 500ms);  // nothing waits for an output that fails
    EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Playing);
    EXPECT_EQ(sequencer.PositionTick(), 0u);

    std::filesystem::remove(out);
    for (auto deadline = Clock::now() + 3s; sequencer.PositionTick() == 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    sequencer.WaitUntilDone();
    EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Stopped);
    EXPECT_EQ(sequencer.PositionTick(), 480u);
    // From the piece's beginning: its note struck in the output's first block.
    const auto samples = Samples(out);
    const auto first = std::find_if(samples.begin(), samples.end(), [](std::int16_t x) { return std::abs(x) > 100; });
    EXPECT_LT(first - samples.begin(), 2 * 2048);
}

// A Play that comes just as the output closes after the end of the piece still sounds.
TEST_F(MidiSequencerTest, PlaysWhenAskedAsTheOutputCloses) {
    for (const auto after : {1400ms, 1500ms, 1600ms}) {
        SCOPED_TRACE(after.count());
        const auto out = dir.path() / ("after" + std::to_string(after.count()) + ".raw");
        auto options = ToFile();
        options.file_name = out.string();
        MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(1)})), options);
        sequencer.Play(std::nullopt, std::nullopt);
        sequencer.WaitUntilDone();
        std::this_thread::sleep_for(after);
        sequencer.Play(0u, std::nullopt);
        EXPECT_EQ(sequencer.CurrentMode(), MidiSequencer::Mode::Playing);
        sequencer.WaitUntilDone();
        const auto samples = Samples(out);
        // The last second of the file holds the half-second piece again, whether the output
        // stayed open or was opened anew: the file keeps growing in real time after the
        // piece's end until it is read, so its last half second may hold only the release.
        // The first playing lies more than a second before.
        constexpr auto kSecond = static_cast<std::size_t>(2 * kSampleRate);  // stereo
        ASSERT_GT(samples.size(), kSecond);
        EXPECT_GT(*std::max_element(samples.end() - kSecond, samples.end()), 1000);
    }
}

TEST_F(MidiSequencerTest, SilentWithoutSoundFontOrDevice) {
    struct Case {
        const char* what;
        std::vector<std::string> soundfonts;
        std::vector<std::string> drivers;
        bool audible;
        const char* told;  // why the SoundFont was not used, in the one line it gets
    } cases[] = {
        {"no SoundFont", {(dir.path() / "missing.sf2").string()}, {"file"}, false, "No such file or directory"},
        {"SoundFont not a SoundFont", {(dir.path() / "bogus.sf2").string()}, {"file"}, false, "not a SoundFont"},
        // The synthesizer is there; the outputs are tried again while the piece is to play.
        {"no driver opens", {}, {"no-such-driver"}, true, nullptr},
    };
    fixture::Write(dir.path() / "bogus.sf2", {'R', 'I', 'F', 'F', 1, 2, 3});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto options = ToFile();
        options.soundfonts = c.soundfonts;
        options.drivers = c.drivers;
        ::testing::internal::CaptureStderr();
        MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(40)})), options);
        sequencer.Play(std::nullopt, std::nullopt);
        const auto started = Clock::now();
        sequencer.WaitUntilDone();
        // No library's complaint; only the line that names a SoundFont not used.
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.told)
            EXPECT_EQ(said, std::string(program_invocation_name) + ": SoundFont " + c.soundfonts[0] +
                                " not used: " + c.told + "\n");
        else
            EXPECT_EQ(said, "");
        EXPECT_LT(Clock::now() - started, 1500ms);  // the piece would take twenty seconds to play out
        EXPECT_TRUE(sequencer.Ready());
        EXPECT_EQ(sequencer.Audible(), c.audible);
        EXPECT_EQ(sequencer.PositionTick(), 0u);
        EXPECT_EQ(sequencer.CurrentMode(), c.audible ? MidiSequencer::Mode::Playing : MidiSequencer::Mode::Stopped);
    }
}

// Not in the sanitized builds, which cannot stand a limit on their address space: the
// normal build runs it.
#if !BALLOONSTORY_SANITIZED
// Memory or a thread that the system refuses the sequencer's thread while it makes the
// synthesizer leaves the music silent, and the program running.
TEST_F(MidiSequencerTest, SilentWhenTheSystemRefusesMemoryOrAThread) {
    // A fresh process: memory that earlier tests let go of, and their threads' stacks, would
    // be given again without asking the system.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        std::function<void()> need;
    } cases[] = {
        {"memory",
         [] {
             std::vector<char> block(64 << 20);
             asm volatile("" : : "r"(block.data()) : "memory");  // kept, however the optimizer sees it
         }},
        {"a thread", [] { std::thread([] {}).join(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                std::promise<void> limited;
                std::shared_future<void> ready = limited.get_future().share();
                MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(4)})), ToFile(),
                                        [&](const SynthSetup&) -> std::unique_ptr<SynthEngine> {
                                            ready.wait();
                                            c.need();
                                            std::_Exit(2);  // given: the case shows nothing
                                        });
                test_support::LimitAddressSpace(4 << 20);
                limited.set_value();
                sequencer.Play(std::nullopt, std::nullopt);
                sequencer.WaitUntilDone();
                std::_Exit(sequencer.Ready() && !sequencer.Audible() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
#endif

// The SoundFonts are tried in order: one that cannot be opened gives way to the next.
TEST_F(MidiSequencerTest, PassesOverSoundFontsThatCannotBeOpened) {
    auto options = ToFile();
    options.soundfonts = {(dir.path() / "missing.sf2").string(), dir.path().string(),
                          "/usr/share/sounds/sf2/TimGM6mb.sf2"};
    MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(1)})), options);
    sequencer.Play(std::nullopt, std::nullopt);
    sequencer.WaitUntilDone();
    EXPECT_TRUE(sequencer.Audible());
    EXPECT_GT(Peak(dir.path() / "out.raw"), 1000);
}

TEST_F(MidiSequencerTest, EndsPromptlyWhilePlayingOrLoading) {
    for (auto wait : {0ms, 20ms, 500ms}) {
        SCOPED_TRACE(wait.count());
        const auto started = Clock::now();
        {
            MidiSequencer sequencer(Piece(fixture::Smf(0, 480, {fixture::Note(60)})), ToFile());
            sequencer.Play(std::nullopt, std::nullopt);
            std::this_thread::sleep_for(wait);
        }
        EXPECT_LT(Clock::now() - started - wait, 1s);
    }
}

}  // namespace
}  // namespace platform
