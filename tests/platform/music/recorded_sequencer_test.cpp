// The sequencer with real FluidSynth, recorded: each message with the frame at which it came
// and every sample, as fast as FluidSynth renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <numeric>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

#include "midi_fixture.h"
#include "platform/music/midi_sequencer.h"
#include "recording_engine.h"
#include "test_soundfont.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the recording sounds at no less than half its loudest, in 50 ms frames.
template <typename Sample>
std::chrono::milliseconds LoudFor(const std::vector<Sample>& samples) {
    constexpr std::size_t kFrameSamples = 44100 / 20 * 2;
    std::vector<double> energy;
    for (std::size_t at = 0; at + kFrameSamples <= samples.size(); at += kFrameSamples)
        energy.push_back(std::inner_product(&samples[at], &samples[at] + kFrameSamples, &samples[at], 0.0));
    const double loudest = energy.empty() ? 0 : *std::max_element(energy.begin(), energy.end());
    const auto loud = std::count_if(energy.begin(), energy.end(), [&](double e) { return e > 0 && e >= loudest / 4; });
    return std::chrono::milliseconds(50 * loud);
}

class RecordedSequencerTest : public ::testing::Test {
protected:
    std::shared_ptr<test_support::EngineRecord> record = std::make_shared<test_support::EngineRecord>();
    std::unique_ptr<MidiSequencer> sequencer;

    // The tests' SoundFont unless `output` names another: release times differ between fonts.
    void Start(const fixture::Bytes& file, SynthOutput output = {}) {
        if (output.soundfonts.empty()) output.soundfonts = {test_support::kTestSoundFont};
        piece = MidiPiece::Read(file).playback;
        sequencer = std::make_unique<MidiSequencer>(piece, std::move(output), test_support::Recorded(record));
    }
    // Waits until the output has closed, at most `limit`.
    bool WaitForClose(std::chrono::milliseconds limit) {
        std::unique_lock lock(record->mutex);
        return record->changed.wait_for(lock, limit, [this] { return record->outputs_closed > 0; });
    }
    std::vector<float> Samples() {
        std::lock_guard lock(record->mutex);
        return record->samples;
    }
    // The messages recorded, with their frames, from the `from`th on.
    std::vector<test_support::EngineRecord::Message> Messages(std::size_t from = 0) {
        std::lock_guard lock(record->mutex);
        return {record->messages.begin() + static_cast<std::ptrdiff_t>(std::min(from, record->messages.size())),
                record->messages.end()};
    }
    std::uint64_t FrameOf(std::uint32_t tick) const {
        return static_cast<std::uint64_t>(std::llround(piece.timeline.TickSeconds(tick) * 44100));
    }
    MidiPlayback piece;
};

bool IsNoteOn(const std::vector<std::uint8_t>& m, int key) {
    return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[1] == key && m[2] > 0;
}

fixture::Bytes Track(fixture::Bytes events) {
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    return events;
}

// The loudest sample among the interleaved samples of frames [from, to).
float Peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float top = 0;
    for (std::size_t i = 2 * from; i < std::min(2 * to, samples.size()); ++i)
        top = std::max(top, std::fabs(samples[i]));
    return top;
}

// The largest change from one sample to the next in frames [from, to), either channel.
float LargestStep(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float top = 0;
    for (std::size_t i = 2 * from + 2; i < std::min(2 * to, samples.size()); ++i)
        top = std::max(top, std::fabs(samples[i] - samples[i - 2]));
    return top;
}

constexpr std::uint8_t kOrgan = 19, kStrings = 48;

// Each message reaches the synthesizer when the samples before it have been rendered, at the
// frame its tick means: the tempo map, an SMPTE division and the sequences of format 2
// applied, played from the beginning or from a point.
TEST_F(RecordedSequencerTest, EachEventAtItsFrame) {
    // Notes a quarter apart, at 120 a minute, then (from tick 960) at 40 a minute.
    fixture::Bytes tempo_change = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    for (int i = 0; i < 6; ++i) {
        if (i == 2) tempo_change.insert(tempo_change.end(), {0x00, 0xFF, 0x51, 0x03, 0x16, 0xE3, 0x60});
        tempo_change.insert(tempo_change.end(),
                            {0x00, 0x90, std::uint8_t(60 + i), 100, 0x83, 0x60, 0x80, std::uint8_t(60 + i), 0});
    }
    // 25 frames of 40 ticks: a millisecond a tick, whatever the tempo says.
    const fixture::Bytes smpte = {0x00, 0xFF, 0x51, 0x03, 0x01, 0x00, 0x00, 0x00, 0x90, 60, 100,
                                  0x83, 0x61, 0x90, 62,   100,  0x87, 0x41, 0x80, 62,   0};
    const struct {
        const char* what;
        fixture::Bytes file;
        std::optional<std::uint32_t> from;
    } cases[] = {
        {"tempo change", fixture::Smf(0, 480, {Track(tempo_change)}), std::nullopt},
        {"tempo change, from a point", fixture::Smf(0, 480, {Track(tempo_change)}), 1200u},
        {"SMPTE", fixture::Smf(0, 0xE728, {Track(smpte)}), std::nullopt},
        {"format 2", fixture::Smf(2, 480, {fixture::Note(1, 60), fixture::Note(2, 64), fixture::Note(1, 67)}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<test_support::EngineRecord>();
        Start(c.file);
        sequencer->Play(c.from, std::nullopt);
        sequencer->WaitUntilDone();
        // The frame of the music at which playing began: from the last reset on.
        const auto messages = Messages();
        std::size_t begin = 0;
        while (begin < messages.size() && messages[begin].bytes != std::vector<std::uint8_t>{'R'}) ++begin;
        ASSERT_LT(begin, messages.size());
        const std::uint64_t origin = messages[begin].frame - FrameOf(c.from.value_or(0));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> expected, heard;
        for (const MidiEvent& e : piece.events)
            if (e.kind == MidiEvent::Kind::Channel && (e.status & 0xF0) == 0x90 && e.tick >= c.from.value_or(0))
                expected.push_back({e.data1, FrameOf(e.tick)});
        for (const auto& m : Messages(begin))
            if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90) heard.push_back({m.bytes[1], m.frame - origin});
        EXPECT_EQ(heard, expected);
        EXPECT_EQ(sequencer->PositionTick(), piece.timeline.LengthTicks());
    }
}

// Stopped, the music falls silent with its notes' own release and stays where it was; played
// again, it goes on from there, with the controllers the piece had set.
TEST_F(RecordedSequencerTest, StopSilencesKeepsThePositionAndPlayResumes) {
    // An organ, which holds its note as loud as it began, for four seconds under the pedal.
    Start(fixture::Smf(0, 480,
                       {Track({0x00, 0xC0, 19, 0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100, 0x8F, 0x00, 0x80, 60, 0})}));
    record->Hold(44100);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();
    sequencer->Stop();
    EXPECT_EQ(sequencer->CurrentMode(), MidiSequencer::Mode::Stopped);
    const std::size_t before_stop = Messages().size();
    record->LetGo();
    sequencer->WaitUntilDone();
    const std::uint32_t stopped_at = sequencer->PositionTick();
    EXPECT_GT(stopped_at, 960u);  // a second and a block at most, at 960 ticks a second
    EXPECT_LT(stopped_at, 1010u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sequencer->PositionTick(), stopped_at);
    EXPECT_EQ(sequencer->CurrentMode(), MidiSequencer::Mode::Stopped);
    {
        std::lock_guard lock(record->mutex);
        // Loud until the stop; from half a second after it, only the reverberation's echo,
        // which dies away (an organ note left sounding stays near 0.06).
        const std::size_t stop_sample = 2 * 45056;  // the block that held
        ASSERT_GT(record->samples.size(), stop_sample + 2 * 44100);
        const auto loudest = [&](std::size_t from, std::size_t to) {
            float top = 0;
            for (std::size_t i = from; i < to; ++i) top = std::max(top, std::fabs(record->samples[i]));
            return top;
        };
        EXPECT_GT(loudest(2 * 22050, 2 * 44100), 0.05f);
        EXPECT_LT(loudest(stop_sample + 2 * 22050, record->samples.size()), 3e-4f);
    }

    const std::size_t before_resume = Messages().size();
    sequencer->Play(std::nullopt, std::nullopt);
    sequencer->WaitUntilDone();
    const auto after = Messages(before_resume);
    // Brought back as the piece had it (the pedal down again), no note struck again, and the
    // note's end as far from the resume as the piece had left.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().bytes, std::vector<std::uint8_t>{'R'});
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const auto& m) {
        return m.bytes == std::vector<std::uint8_t>{0xB0, 64, 127};
    }));
    EXPECT_FALSE(std::any_of(after.begin(), after.end(), [](const auto& m) { return IsNoteOn(m.bytes, 60); }));
    const auto end = std::find_if(after.begin(), after.end(), [](const auto& m) {
        return m.bytes == std::vector<std::uint8_t>{0x80, 60, 0};
    });
    ASSERT_NE(end, after.end());
    const double left = double(end->frame - after.front().frame) / 44100;
    EXPECT_NEAR(left, piece.timeline.TickSeconds(1920) - piece.timeline.TickSeconds(stopped_at), 0.05);
    EXPECT_GT(before_resume, before_stop);
}

// Played again from a point, the piece sounds from there as it did the first time: the notes
// that begin at that point are struck again, however short a while ago they were struck.
TEST_F(RecordedSequencerTest, PlayFromAPointStrikesItsNotesAgain) {
    const struct {
        const char* what;
        bool stop_first;
    } cases[] = {{"while its first note sounds", false}, {"stopped during its first note", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<test_support::EngineRecord>();
        // An organ, which holds its note as loud as it began, for two seconds.
        Start(fixture::Smf(0, 480, {fixture::Note(4, 60, 19)}));
        record->Hold(22050);
        sequencer->Play(std::nullopt, std::nullopt);
        record->WaitForHold();
        if (c.stop_first) sequencer->Stop();
        sequencer->Play(0u, std::nullopt);
        record->LetGo();
        sequencer->WaitUntilDone();
        const auto messages = Messages();
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const auto& m) { return IsNoteOn(m.bytes, 60); }),
                  2);
        std::lock_guard lock(record->mutex);
        // Half a second, and the two seconds again: an ignored Play would leave two in all.
        EXPECT_GE(LoudFor(record->samples), 2400ms);
    }
}

// Requests that come while the thread is busy (here: its output holds) are carried out as
// what they mean together, with one pass that brings the channels up to date, not one for
// each: a batch of plays from points and stops ending in a play that goes on sends the
// synthesizer exactly what one play from the last point sends.
TEST_F(RecordedSequencerTest, ABatchOfRequestsIsCarriedOutAsItsLastOnesMean) {
    fixture::Bytes melody = {0x00, 0xC0, 0};
    for (const std::uint8_t key : {60, 62, 64, 65, 67, 69, 71, 72})
        melody.insert(melody.end(), {0x00, 0xB0, 7, key, 0x00, 0x90, key, 100, 0x83, 0x60, 0x80, key, 0});
    const auto file = fixture::Smf(0, 480, {Track(melody)});
    using Sent = std::vector<std::vector<std::uint8_t>>;
    const auto bytes = [](const std::vector<test_support::EngineRecord::Message>& messages) {
        Sent out;
        for (const auto& m : messages) out.push_back(m.bytes);
        return out;
    };

    Start(file);
    record->Hold(0);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();
    const std::size_t before = Messages().size();
    for (std::uint32_t tick = 0; tick < 3000; tick += 100) {
        sequencer->Play(tick, 3000u);
        sequencer->Stop();
    }
    sequencer->Play(3360, 3600u);
    sequencer->Stop();
    sequencer->Play(std::nullopt, std::nullopt);
    record->LetGo();
    sequencer->WaitUntilDone();
    const Sent batch = bytes(Messages(before));

    sequencer.reset();
    record = std::make_shared<test_support::EngineRecord>();
    Start(file);
    sequencer->Play(3360, std::nullopt);
    sequencer->WaitUntilDone();
    const Sent alone = bytes(Messages());
    EXPECT_EQ(batch, alone);
    EXPECT_EQ(std::count(batch.begin(), batch.end(), std::vector<std::uint8_t>{'R'}), 1);
}

// The piece ends clean: at its end, and at a `to` point, every held note ends, so that an
// organ whose last note has no note-off falls silent and the output closes.
TEST_F(RecordedSequencerTest, HeldNotesEndWithThePieceAndTheOutputCloses) {
    // The organ's note struck, the pedal down, and the track ending a second later, no note-off.
    const fixture::Bytes unended = fixture::Smf(
        0, 480, {Track({0x00, 0xC0, kOrgan, 0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100, 0x87, 0x40, 0xB0, 7, 100})});
    const struct {
        const char* what;
        std::optional<std::uint32_t> to;
    } cases[] = {{"at its end", std::nullopt}, {"at a `to` point", 480u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<test_support::EngineRecord>();
        Start(unended);
        sequencer->Play(std::nullopt, c.to);
        sequencer->WaitUntilDone();
        // The output closes a second and a half after the last sound; an organ left sounding
        // keeps it open for ever.
        ASSERT_TRUE(WaitForClose(5s)) << "the output stays open";
        const auto samples = Samples();
        const std::size_t frames = samples.size() / 2;
        EXPECT_GT(Peak(samples, 0, 22050), 0.05f);
        EXPECT_LT(Peak(samples, frames - 22050, frames), 3e-4f);
    }
}

// Between two sequences of a format 2 file, the first one's last note rings out with its own
// release, as where the sequence is a piece of its own: nothing cuts it.
TEST_F(RecordedSequencerTest, AFormat2SequenceEndsAsOnItsOwn) {
    const auto recording = [this](const fixture::Bytes& file) {
        record = std::make_shared<test_support::EngineRecord>();
        Start(file);
        sequencer->Play(std::nullopt, std::nullopt);
        sequencer->WaitUntilDone();
        EXPECT_TRUE(WaitForClose(5s));
        return Samples();
    };
    const auto alone = recording(fixture::Smf(0, 480, {fixture::Note(2, 60, kStrings)}));
    const auto sequence = recording(fixture::Smf(2, 480, {fixture::Note(2, 60, kStrings), Track({}), Track({})}));
    // The note's second, then its release and the reverberation.
    const std::size_t frames = 44100 + 44100;
    ASSERT_GE(alone.size(), 2 * frames);
    ASSERT_GE(sequence.size(), 2 * frames);
    EXPECT_GT(Peak(alone, 44100 + 4410, 44100 + 8820), 0.01f);  // the release, which a cut would end
    float differs = 0;
    for (std::size_t i = 0; i < 2 * frames; ++i) differs = std::max(differs, std::fabs(alone[i] - sequence[i]));
    EXPECT_LT(differs, 1e-6f);
}

// A stop, and a play from a point where nothing is struck, let the sounding note go with its
// own release: the strings fade, as at a note-off, instead of being cut off (a click).
TEST_F(RecordedSequencerTest, StopAndPlayFromLetTheNotesRingOut) {
    // Strings for two seconds, then four seconds of rest.
    const fixture::Bytes file = fixture::Smf(
        0, 480,
        {Track({0x00, 0xC0, kStrings, 0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0, 0x9E, 0x00, 0xFF, 0x01, 0x00})});
    const struct {
        const char* what;
        std::function<void(MidiSequencer&)> request;
    } cases[] = {
        {"stop", [](MidiSequencer& s) { s.Stop(); }},
        {"play from a point", [](MidiSequencer& s) { s.Play(2400u, std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<test_support::EngineRecord>();
        Start(file);
        record->Hold(44100);
        sequencer->Play(std::nullopt, std::nullopt);
        record->WaitForHold();
        const std::size_t before = Messages().size();
        c.request(*sequencer);
        record->LetGo();
        sequencer->WaitUntilDone();
        const auto after = Messages(before);
        ASSERT_FALSE(after.empty());
        const std::size_t at = after.front().frame;
        const auto samples = Samples();
        // A cut voice jumps to silence from wherever its wave was: a step between two samples
        // larger than any the held strings make.
        const float held = LargestStep(samples, at - 22050, at), after_request = LargestStep(samples, at, at + 441);
        std::cout << "figure: " << c.what << ": largest step after the request " << after_request << ", while held "
                  << held << "\n";
        EXPECT_LE(after_request, held);
    }
}

// Played again from its beginning after it has changed a channel's settings, the piece sounds
// as it did the first time: the reset puts back what the piece changed.
TEST_F(RecordedSequencerTest, PlayedAgainFromItsBeginningItSoundsAsTheFirstTime) {
    const struct {
        const char* what;
        fixture::Bytes change;  // at tick 960, before the second note
    } cases[] = {
        {"volume", {0xB0, 7, 20}},
        {"program", {0xC0, 40}},
        {"pitch bend", {0xE0, 0, 0x70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<test_support::EngineRecord>();
        fixture::Bytes track = {0x00, 0xC0, kOrgan, 0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0, 0x00};
        track.insert(track.end(), c.change.begin(), c.change.end());
        track.insert(track.end(), {0x00, 0x90, 64, 100, 0x87, 0x40, 0x80, 64, 0});
        Start(fixture::Smf(0, 480, {Track(track)}));
        sequencer->Play(std::nullopt, std::nullopt);
        sequencer->WaitUntilDone();
        ASSERT_TRUE(WaitForClose(5s));
        const std::size_t first_end = Samples().size() / 2;
        sequencer->Play(0u, std::nullopt);
        sequencer->WaitUntilDone();
        const auto samples = Samples();
        ASSERT_GE(samples.size() / 2, first_end + 44100);
        // The first note's second, both times: the same but for the chorus, whose modulation
        // goes on between them (0.004 apart at most).
        float differs = 0;
        for (std::size_t i = 0; i < 2 * 44100; ++i)
            differs = std::max(differs, std::fabs(samples[i] - samples[2 * first_end + i]));
        EXPECT_LT(differs, 0.02f);
    }
}

// Playing from a point brings every channel back without reading the SoundFont again: the
// samples of the instruments the piece uses stay loaded.
TEST_F(RecordedSequencerTest, PlayFromAPointReadsNoSoundFont) {
    fixture::TempDir dir;
    const auto font = dir.path() / "font.sf2";
    std::filesystem::copy_file(test_support::kTestSoundFont, font);
    SynthOutput output;
    output.soundfonts = {font.string()};
    Start(fixture::Smf(0, 480, {fixture::Note(4, 60, kOrgan)}), output);
    record->Hold(22050);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();  // the organ sounds: its samples are loaded

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, font.c_str(), IN_OPEN | IN_ACCESS), 0);
    sequencer->Stop();
    sequencer->Play(std::nullopt, std::nullopt);
    sequencer->Play(0u, std::nullopt);
    record->LetGo();
    sequencer->WaitUntilDone();
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    close(watch);
    EXPECT_LE(got, 0) << "the SoundFont was opened or read again";
    const auto messages = Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const auto& m) { return IsNoteOn(m.bytes, 60); }), 2);
}

// The position, the mode and the end that WaitUntilDone waits for are those heard: the
// output says it holds half a second that it has not played.
TEST_F(RecordedSequencerTest, ReportsWhatIsHeardNotWhatIsRendered) {
    constexpr int kHeld = 22050;
    Start(fixture::Smf(0, 480, {fixture::Note(4)}));  // two seconds, 960 ticks a second
    record->latency = kHeld;
    record->Hold(44100);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();
    // Written up to a second (the block that holds is not yet written); heard half a second
    // less.
    const std::uint32_t heard = sequencer->PositionTick();
    EXPECT_GE(heard, 480u - 2048 * 960 / 44100 - 1);
    EXPECT_LE(heard, 480u);
    record->LetGo();
    sequencer->WaitUntilDone();
    EXPECT_EQ(sequencer->PositionTick(), 1920u);
    EXPECT_EQ(sequencer->CurrentMode(), MidiSequencer::Mode::Stopped);
    std::lock_guard lock(record->mutex);
    // Not done before the output had played the piece's last frame.
    EXPECT_GE(record->samples.size() / 2, FrameOf(1920) + kHeld);
}

// A stop drops what the output holds, so that it is heard at once, and the piece stands
// where it was heard; played again it goes on from there. A play from a point drops it too.
TEST_F(RecordedSequencerTest, StopAndPlayFromAPointDropWhatTheOutputHolds) {
    constexpr int kHeld = 22050;
    Start(fixture::Smf(0, 480, {fixture::Note(8, 60, 19)}));  // an organ note of four seconds
    record->latency = kHeld;
    record->Hold(88200);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();
    sequencer->Stop();
    record->LetGo();
    sequencer->WaitUntilDone();
    const std::uint32_t stopped_at = sequencer->PositionTick();
    // Two seconds written (and the block that held), half a second of it unheard.
    EXPECT_NEAR(stopped_at, 1440, 2048 * 960 / 44100 + 1);
    EXPECT_EQ(record->flushes, 1);

    const std::size_t before_resume = Messages().size();
    sequencer->Play(std::nullopt, std::nullopt);
    sequencer->WaitUntilDone();
    const auto after = Messages(before_resume);
    const auto end = std::find_if(after.begin(), after.end(), [](const auto& m) {
        return m.bytes == std::vector<std::uint8_t>{0x80, 60, 0};
    });
    ASSERT_NE(end, after.end());
    EXPECT_NEAR(double(end->frame - after.front().frame) / 44100,
                piece.timeline.TickSeconds(3840) - piece.timeline.TickSeconds(stopped_at), 0.05);
    EXPECT_EQ(record->flushes, 2);  // the release after the stop, at the resume

    sequencer->Play(0u, std::nullopt);
    sequencer->Stop();
    sequencer->WaitUntilDone();
    EXPECT_EQ(record->flushes, 4);
}

// An output that fails (its sound server gone) is closed and asked for again, at once and
// then less and less often, at most every 750 ms; meanwhile the piece waits where it was
// heard, and nobody waits for it. Once an output opens, the piece goes on from there.
TEST_F(RecordedSequencerTest, AnOutputThatFailsIsAskedForAgainUntilOneOpens) {
    constexpr int kHeld = 11025;
    Start(fixture::Smf(0, 480, {fixture::Note(8, 60, 19)}));
    record->latency = kHeld;
    record->Hold(44100);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();
    {
        std::lock_guard lock(record->mutex);
        record->broken = true;
        record->no_output = true;
    }
    record->LetGo();
    std::this_thread::sleep_for(3s);
    const auto started = Clock::now();
    sequencer->WaitUntilDone();
    EXPECT_LT(Clock::now() - started, 100ms);
    EXPECT_EQ(sequencer->CurrentMode(), MidiSequencer::Mode::Playing);
    // Written up to a second and a block (the one that held); heard a quarter less.
    const std::uint32_t heard = sequencer->PositionTick();
    EXPECT_GE(heard, 720u);
    EXPECT_LE(heard, 720u + 2048 * 960 / 44100 + 1);
    std::size_t before_reopen = 0;
    std::uint64_t rendered_before = 0;
    {
        std::lock_guard lock(record->mutex);
        const auto& opens = record->opens;
        ASSERT_GE(opens.size(), 2u);
        // The first output, then at once and after 0.25, 0.5, 0.75, 0.75... s: 3 s hold 7.
        EXPECT_GE(opens.size(), 6u);
        EXPECT_LE(opens.size(), 8u);
        for (std::size_t i = 3; i < opens.size(); ++i) {
            EXPECT_GE(opens[i] - opens[i - 1], 450ms) << i;
            EXPECT_LE(opens[i] - opens[i - 1], 850ms) << i;
        }
        record->broken = false;
        record->no_output = false;
        before_reopen = record->messages.size();
        rendered_before = record->frames;  // nothing is rendered while no output is open
    }
    // Without another Play: on the next try, within 750 ms.
    for (auto deadline = Clock::now() + 1s; sequencer->PositionTick() == heard && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    sequencer->WaitUntilDone();
    const auto after = Messages(before_reopen);
    const auto end = std::find_if(after.begin(), after.end(), [](const auto& m) {
        return m.bytes == std::vector<std::uint8_t>{0x80, 60, 0};
    });
    ASSERT_NE(end, after.end());
    EXPECT_NEAR(double(end->frame - rendered_before) / 44100,
                piece.timeline.TickSeconds(3840) - piece.timeline.TickSeconds(heard), 0.05);
}

// An output that blocks for good (a sound server that has stopped answering) does not hold up
// the end of the sequencer.
TEST_F(RecordedSequencerTest, EndsWhileTheOutputBlocks) {
    Start(fixture::Smf(0, 480, {fixture::Note(8)}));
    record->Hold(0);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();
    const auto started = Clock::now();
    sequencer.reset();
    EXPECT_LT(Clock::now() - started, 1s);
    record->LetGo();  // the thread left behind ends now
}

// Nor does it hold up a wait for the piece's end, nor, when several sequencers end together,
// more than one end's wait.
TEST_F(RecordedSequencerTest, WaitsAreBoundedWhileOutputsBlock) {
    const auto file = fixture::Smf(0, 480, {fixture::Note(8)});
    Start(file);
    record->Hold(0);
    sequencer->Play(std::nullopt, std::nullopt);
    record->WaitForHold();
    // Made once the first is held: two engines made at the same moment are another matter.
    auto other_record = std::make_shared<test_support::EngineRecord>();
    other_record->Hold(0);
    auto other = std::make_unique<MidiSequencer>(MidiPiece::Read(file).playback, SynthOutput{},
                                                 test_support::Recorded(other_record));
    other->Play(std::nullopt, std::nullopt);
    other_record->WaitForHold();

    auto waited = std::async(std::launch::async, [this] { sequencer->WaitUntilDone(); });
    const bool returned = waited.wait_for(3s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the wait for the end is held by the output";
    if (!returned) {  // let the piece play out, for the wait to end
        record->LetGo();
        waited.wait();
        record->Hold(0);
    }

    const auto started = Clock::now();
    sequencer->BeginEnd();
    other->BeginEnd();
    sequencer.reset();
    other.reset();
    EXPECT_LT(Clock::now() - started, 800ms);  // each waits half a second at most, together
    record->LetGo();
    other_record->LetGo();
}

}  // namespace
}  // namespace platform
