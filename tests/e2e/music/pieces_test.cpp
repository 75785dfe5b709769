// Pieces a user may bring, each a small file of its own made here, played by the real program
// as the story's music and recorded from a private PulseAudio server; each set beside
// FluidSynth's own player rendering what the file means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>

#include "audio.h"
#include "midi_fixture.h"
#include "session.h"
#include "story_run.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fixture::Bytes;

constexpr int kRate = 11025;
constexpr int kHop = kRate / 50;  // 20 ms
// How late the music may begin in the recording, which starts before the program.
constexpr int kLatestStart = 8 * kRate;
// Seconds after a piece's last note in which its release and reverb fade, and after those
// in which nothing may sound.
constexpr double kRelease = 1;
constexpr double kAfter = 2;
// Seconds before the start found in which a note's onset may still fall.
constexpr double kLeadIn = 0.1;
constexpr float kQuietPeak = 0.003;  // about -50 dBFS

std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(value); }

// Eight instruments, four notes each, all at full volume and velocity, for two seconds: far
// more than full scale at the synthesizer's gain.
Bytes DensePiece() {
    Bytes t;
    const int programs[] = {0, 48, 61, 19, 56, 16, 40, 73};
    for (int c = 0; c < 8; ++c)
        t.insert(t.end(), {0x00, Byte(0xC0 | c), Byte(programs[c]), 0x00, Byte(0xB0 | c), 7, 127});
    for (int c = 0; c < 8; ++c)
        for (int pitch : {48, 55, 60, 64}) t.insert(t.end(), {0x00, Byte(0x90 | c), Byte(pitch + c % 3), 127});
    t.insert(t.end(), {0x87, 0x40, 0xB0, 123, 0});  // 960 ticks later: all notes off on channel 0
    for (int c = 1; c < 8; ++c) t.insert(t.end(), {0x00, Byte(0xB0 | c), 123, 0});
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return fixture::Smf(0, 480, {t});
}

// The pitches of a tune, and the lengths of its notes in ticks, taken in turn.
struct Line {
    std::vector<int> pitches;
    std::vector<int> lengths;
};

// A tune on one channel: notes of different lengths with rests between, so that its loudness
// rises and falls. `between`: a meta or system-exclusive event (one that does nothing to the
// sound) goes before every other note, whose status byte is then left out, as a writer that
// keeps the running status across such events does, or written (`as_meant`).
enum class Between { Nothing, Meta, SystemExclusive };
Bytes Tune(int channel, int program, const Line& line, Between between = Between::Nothing, bool as_meant = false) {
    const std::uint8_t on = Byte(0x90 | channel);
    Bytes t = {0x00, Byte(0xC0 | channel), Byte(program)};
    const std::vector<int>& pitches = line.pitches;
    for (std::size_t i = 0; i < pitches.size(); ++i) {
        const int length = line.lengths[i % line.lengths.size()];
        if (i % 2 == 1 && between == Between::Meta) t.insert(t.end(), {0x00, 0xFF, 0x01, 0x02, 'l', 'a'});
        if (i % 2 == 1 && between == Between::SystemExclusive) t.insert(t.end(), {0x00, 0xF0, 0x03, 0x7D, 0x01, 0xF7});
        const bool left_out = i % 2 == 1 && between != Between::Nothing && !as_meant;
        t.push_back(0x00);
        if (!left_out) t.push_back(on);
        t.insert(t.end(), {Byte(pitches[i]), 110});
        t.insert(t.end(), {Byte(0x80 | (length >> 7)), Byte(length & 0x7F), on, Byte(pitches[i]), 0});
        t.insert(t.end(), {0x81, 0x70});        // a rest of 240 ticks before the next note ...
        t.insert(t.end(), {0xFF, 0x01, 0x00});  // ... ended by an empty text
    }
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return t;
}

const Line kMelody = {{72, 76, 79, 77, 74, 72, 67, 69}, {240, 480, 120, 720, 360}};
// A rhythm of its own: where both tunes play, the loudness rises and falls with each, so a
// program that left one out would sound unlike the two together.
const Line kBass = {{48, 43, 45, 41, 43, 48}, {960, 360, 600, 240}};

Bytes WithForeignChunk(const Bytes& track) {
    Bytes file = fixture::Chunk("MThd", Bytes{0, 0, 0, 1, 0x01, 0xE0});
    for (const Bytes& chunk : {fixture::Chunk("Junk", Bytes(40, 'x')), fixture::Chunk("MTrk", track)})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// `events` (each with its delta time) before the track's own.
Bytes Before(Bytes events, const Bytes& track) {
    events.insert(events.end(), track.begin(), track.end());
    return events;
}

// A format 1 file of `count` tracks, the two tunes in the first and in the 151st, the rest
// empty: more tracks than FluidSynth's own player plays.
Bytes ManyTracks(int count) {
    Bytes file = fixture::Smf(1, 480, {});
    file[10] = Byte(count >> 8);
    file[11] = Byte(count);
    const Bytes empty = {0x00, 0xFF, 0x2F, 0x00};
    for (int i = 0; i < count; ++i) {
        const Bytes chunk = fixture::Chunk("MTrk", i == 0     ? Tune(0, 0, kMelody)
                                                   : i == 150 ? Tune(1, 32, kBass)
                                                              : empty);
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    return file;
}

struct PieceCase {
    const char* name;
    Bytes (*file)();
    // What the file means, as files FluidSynth's player renders one after another.
    std::vector<Bytes> (*meaning)();
};

const PieceCase kPieces[] = {
    {"DenseAndLoud", DensePiece, [] { return std::vector<Bytes>{DensePiece()}; }},
    // Both tracks together, as format 1 says.
    {"Format0WithTwoTracks",
     [] {
         return fixture::Smf(0, 480, {Tune(0, 0, kMelody), Tune(1, 32, kBass)});
     },
     [] {
         return std::vector<Bytes>{fixture::Smf(1, 480, {Tune(0, 0, kMelody), Tune(1, 32, kBass)})};
     }},
    // One sequence after the other, as two files are.
    {"Format2",
     [] {
         return fixture::Smf(2, 480, {Tune(0, 0, kMelody), Tune(1, 32, kBass)});
     },
     [] {
         return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(0, 0, kMelody)}),
                                   fixture::Smf(0, 480, {Tune(1, 32, kBass)})};
     }},
    {"ForeignChunk", [] { return WithForeignChunk(Tune(0, 0, kMelody)); },
     [] { return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(0, 0, kMelody)})}; }},
    // The standard MIDI file inside, which FluidSynth's player would refuse in its wrapper.
    {"RiffMidi", [] { return fixture::Rmid(fixture::Smf(0, 480, {Tune(0, 0, kMelody)})); },
     [] { return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(0, 0, kMelody)})}; }},
    {"RunningStatusAfterMeta", [] { return fixture::Smf(0, 480, {Tune(0, 0, kMelody, Between::Meta)}); },
     [] { return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(0, 0, kMelody, Between::Meta, true)})}; }},
    {"RunningStatusAfterSystemExclusive",
     [] { return fixture::Smf(0, 480, {Tune(0, 0, kMelody, Between::SystemExclusive)}); },
     [] { return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(0, 0, kMelody, Between::SystemExclusive, true)})}; }},
    // General MIDI on, in two packets: sent whole.
    {"SystemExclusiveInPackets",
     [] {
         return fixture::Smf(
             0, 480, {Before({0x00, 0xF0, 0x03, 0x7E, 0x7F, 0x09, 0x00, 0xF7, 0x02, 0x01, 0xF7}, Tune(0, 0, kMelody))});
     },
     [] {
         return std::vector<Bytes>{
             fixture::Smf(0, 480, {Before({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, Tune(0, 0, kMelody))})};
     }},
    // The bass's program chosen in an escape, after the tune's own choice.
    {"Escape",
     [] {
         Bytes t = Tune(0, 0, kBass);
         t.insert(t.begin() + 3, {0x00, 0xF7, 0x02, 0xC0, 32});
         return fixture::Smf(0, 480, {t});
     },
     [] { return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(0, 32, kBass)})}; }},
    // A key signature and a time signature of three bytes each, and a tempo of two.
    {"MetasOfUnexpectedLengths",
     [] {
         return fixture::Smf(0, 480,
                             {Before({0x00, 0xFF, 0x59, 0x03, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x58,
                                      0x03, 0x04, 0x02, 0x18, 0x00, 0xFF, 0x51, 0x02, 0x01, 0x00},
                                     Tune(0, 0, kMelody))});
     },
     [] { return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(0, 0, kMelody)})}; }},
    {"TwoHundredTracks", [] { return ManyTracks(200); },
     [] {
         return std::vector<Bytes>{fixture::Smf(1, 480, {Tune(0, 0, kMelody), Tune(1, 32, kBass)})};
     }},
    // Toms on the drum channel and nothing else: the drum kit must be there.
    {"DrumsOnChannel10", [] { return fixture::Smf(0, 480, {Tune(9, 0, kBass)}); },
     [] { return std::vector<Bytes>{fixture::Smf(0, 480, {Tune(9, 0, kBass)})}; }},
    // 25 frames of 40 ticks a second, as 500 ticks a quarter at 120 a minute.
    {"SmpteTime", [] { return fixture::Smf(0, 0xE728, {Tune(0, 0, kMelody)}); },
     [] { return std::vector<Bytes>{fixture::Smf(0, 500, {Tune(0, 0, kMelody)})}; }},
};

void PrintTo(const PieceCase& c, std::ostream* out) { *out << c.name; }

class Pieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(Pieces, SoundOnceAsFluidSynthPlaysWhatTheFileMeansWithoutClipping) {
    const PieceCase& c = GetParam();
    Session session;
    PulseServer pulse(session);
    TempDir work;
    fixture::Write(PrepareStory(work.path()), c.file());
    std::vector<fs::path> meaning;
    for (const Bytes& part : c.meaning()) {
        meaning.push_back(session.dir() / ("meaning" + std::to_string(meaning.size()) + ".mid"));
        fixture::Write(meaning.back(), part);
    }
    const fs::path reference = RenderMidi(meaning, session.dir() / "reference.wav");
    const auto expected = LoadMono(reference, kRate, 60);
    const double seconds = double(expected.size()) / kRate;

    Recording recording(session, session.dir() / "capture.wav");
    auto program = session.Launch(BALLOONSTORY_EXE, work.path());
    XClient x(session.display());
    ASSERT_TRUE(x.WaitForClient(program->pid(), 15s));
    ASSERT_TRUE(recording.WaitForSound(20s)) << "nothing was played";
    // The piece, its last notes' release, and a stretch after it in which it must not
    // begin again.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + kRelease + kAfter));
    const fs::path capture = recording.Stop();
    program->Stop();

    // The limiter's ceiling lies below full scale: a sample there was cut off.
    const double clipped = ClippedShare(LoadSamples(capture));
    std::cout << "figure: " << c.name << ": clipped " << 100 * clipped << "% of the samples, FluidSynth at "
              << platform::kSynthGain << " " << 100 * ClippedShare(LoadSamples(reference)) << "%\n";
    EXPECT_EQ(clipped, 0);

    const auto heard = LoadMono(capture, kRate, 60);
    const Alignment alignment = AlignSamples(expected, heard, kHop, kLatestStart);
    std::cout << "figure: " << c.name << ": envelope correlation " << alignment.correlation << "\n";
    // 0.96 to 1.00 for a piece played right: the recording misses the first few tens of
    // milliseconds of any stream (scripts/monitor-start), which counts where a piece begins
    // at once. Format 2 played as format 1 gives 0.31.
    EXPECT_GT(alignment.correlation, 0.9);

    // Played once: silence before the piece, as the recording begins before the program
    // (a second playing would match as well, and be the one found where it loses less of
    // its start), and silence after its end.
    const auto start = std::size_t(alignment.lag), lead_in = std::size_t(kLeadIn * kRate);
    const auto peak = [&](std::size_t from, std::size_t to) {
        float top = 0;
        for (std::size_t i = from; i < std::min(to, heard.size()); ++i) top = std::max(top, std::abs(heard[i]));
        return top;
    };
    const float before = start > lead_in ? peak(0, start - lead_in) : 0;
    std::cout << "figure: " << c.name << ": peak before the start " << before << "\n";
    EXPECT_LT(before, kQuietPeak) << "the piece was heard before the start found";
    // The recording lasts the piece and the stretch after it from the first sound on.
    const std::size_t quiet_from = start + expected.size() + std::size_t(kRelease * kRate);
    ASSERT_GE(heard.size(), quiet_from + std::size_t(kAfter * kRate / 2))
        << "the piece was found late in the recording";
    const float after = peak(quiet_from, heard.size());
    std::cout << "figure: " << c.name << ": peak after the end " << after << "\n";
    EXPECT_LT(after, kQuietPeak) << "the piece went on after its end";
}

INSTANTIATE_TEST_SUITE_P(Music, Pieces, ::testing::ValuesIn(kPieces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
