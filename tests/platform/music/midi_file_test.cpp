/*
 * Checks the reading of Standard MIDI Files. MidiPiece::Read takes a file's bytes and either
 * throws Exception or gives a piece with two parts: its playback (events in order, a pool of
 * system-exclusive bytes they point into, the most notes held at once, the programs chosen,
 * whether drums can sound) and its timeline (length in ticks and milliseconds, conversions between
 * them). Files are built with the fixture's Smf, Chunk, Note and Rmid. MessagesOf reduces a
 * playback to tick and byte pairs, so that two files can be compared by what they send rather than
 * by how they were written. Beyond well-formed files, the tests cover malformed input, the
 * kMostEvents limit, times past 32 bits, and the sequences of format 2.
 */
#include "platform/music/midi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <fstream>
#include <iterator>
#include <string>

#include "midi_fixture.h"
#include "platform/exception.h"

namespace platform {
namespace {

using fixture::Bytes;
using fixture::Smf;

// What the sequencer sends, with the tick of each: a channel or system-exclusive message as
// its bytes, a fresh start (between the sequences of format 2) as "reset".
using Messages = std::vector<std::pair<std::uint32_t, Bytes>>;
// Walks the events in their playback order and gives one pair for each, so that an unexpected kind
// of event or a changed order shows as a difference in EXPECT_EQ.
Messages MessagesOf(const MidiPlayback& piece) {
    Messages out;
    for (const MidiEvent& e : piece.events) {
        switch (e.kind) {
            case MidiEvent::Kind::Channel:
                // (status & 0xE0) == 0xC0 matches 0xC0 to 0xDF, program change and channel
                // pressure, which carry one data byte. For example, 0xC3 gives {0xC3, program} and
                // 0x92 gives {0x92, key, velocity}.
                out.push_back(
                    {e.tick, (e.status & 0xE0) == 0xC0 ? Bytes{e.status, e.data1} : Bytes{e.status, e.data1, e.data2}});
                break;
            case MidiEvent::Kind::SystemExclusive:
                // A system-exclusive event holds no bytes of its own, only the offset and length
                // of its message in the piece's sysex pool.
                out.push_back({e.tick, Bytes(piece.sysex.begin() + e.at, piece.sysex.begin() + e.at + e.length)});
                break;
            case MidiEvent::Kind::FreshStart:
                out.push_back({e.tick, Bytes{'r', 'e', 's', 'e', 't'}});
                break;
        }
    }
    return out;
}

// A track of these events, then its end.
Bytes Track(Bytes events) {
    // Delta time 0, then the end-of-track meta event FF 2F with a length of 0.
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    return events;
}

// A header that tells of two tracks, and one track.
Bytes TwoTracksClaimed(const Bytes& track) {
    Bytes file = Smf(1, 480, {track});
    // Offsets 10 and 11 of the header chunk hold the track count, high byte first. Only the low
    // byte is set here, so the header claims 2 tracks while one track chunk follows.
    file[11] = 2;
    return file;
}

TEST(MidiPiece, RefusesMalformedFiles) {
    const Bytes good = fixture::Note(1);
    Bytes truncated = Smf(0, 480, {good});
    // The last three bytes go, so the track's stated length runs past the end of the file.
    truncated.resize(truncated.size() - 3);
    Bytes header_only = Smf(0, 480, {good});
    // 14 bytes are the header chunk alone: 8 for its id and length, 6 for format, track count and
    // division.
    header_only.resize(14);
    Bytes long_track = Smf(0, 480, {good});
    // Offset 21 is the low byte of the first track's length: 14 bytes of header, then 4 of "MTrk",
    // then the length at offsets 18 to 21.
    long_track[21] += 10;  // the track claims more bytes than the file has
    Bytes cut_riff = fixture::Rmid(Smf(0, 480, {good}));
    cut_riff.resize(cut_riff.size() - 3);
    // In SMF a division with its top bit set is SMPTE time. Its high byte is minus the frames a
    // second and its low byte the ticks a frame, so 0xE928 is 23 frames a second and 0xE700 is 25
    // frames of 0 ticks. The "endless delta" has five bytes, one more than a delta may have.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0}},
        {"RIFF MIDI without its data", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}},
        {"RIFF MIDI whose data is cut short", cut_riff},
        {"RIFF MIDI holding no MIDI file", fixture::Rmid(Bytes{'M', 'T', 'r', 'k'})},
        {"header only", header_only},
        {"short header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}},
        {"truncated track", truncated},
        {"track longer than the file", long_track},
        {"format 3", Smf(3, 480, {good})},
        {"fewer tracks than the header tells", TwoTracksClaimed(good)},
        {"SMPTE time of 23 frames a second", Smf(0, 0xE928, {good})},
        {"SMPTE time of no ticks a frame", Smf(0, 0xE700, {good})},
        {"zero division", Smf(0, 0, {good})},
        {"data byte without status", Smf(0, 480, {Bytes{0x00, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00}})},
        {"endless delta", Smf(0, 480, {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100}})},
        {"meta longer than the track", Smf(0, 480, {Bytes{0x00, 0xFF, 0x03, 0x20, 'a'}})},
        {"sysex longer than the track", Smf(0, 480, {Bytes{0x00, 0xF0, 0x10, 0x7E, 0xF7}})},
        {"note cut short", Smf(0, 480, {Bytes{0x00, 0x90, 60}})},
        {"system message", Smf(0, 480, {Bytes{0x00, 0xF8, 0x00, 0xFF, 0x2F, 0x00}})},
    };
    // Each case must throw Exception. Returning normally, or throwing another type, fails the
    // test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(MidiPiece::Read(c.bytes), Exception);
    }
}

TEST(MidiPiece, CountsTheMostNotesHeldAtOnce) {
    // Channel 1's note-on, note-off and controller statuses. Controller 64 is the sustain pedal,
    // 66 sostenuto and 123 all notes off. Worked case: with sustain down, 60, 62 and 64 are each
    // let go but still held, so three count at once. Once the pedal is up, 65 sounds alone. In
    // "ends without beginnings" the two note-offs end nothing, and the two notes never ended make
    // 2.
    constexpr std::uint8_t kOn = 0x90, kOff = 0x80, kPedal = 0xB0;
    const struct {
        const char* what;
        Bytes file;
        std::uint32_t most;
    } cases[] = {
        {"no notes", Smf(0, 480, {Track({})}), 0},
        {"one note", Smf(0, 480, {fixture::Note(1)}), 1},
        {"a chord of three", Smf(0, 480, {Track({0,  kOn,  60, 90, 0, kOn,  64, 90, 0, kOn,  67, 90,
                                                 10, kOff, 60, 0,  0, kOff, 64, 0,  0, kOff, 67, 0})}),
         3},
        {"one note after the other, touching",
         Smf(0, 480, {Track({0, kOn, 60, 90, 10, kOff, 60, 0, 0, kOn, 62, 90, 10, kOff, 62, 0})}), 1},
        {"note-on at velocity 0 ends the note, running status",
         Smf(0, 480, {Track({0, kOn, 60, 90, 10, 60, 0, 0, 62, 90, 10, 62, 0})}), 1},
        {"ends without beginnings end nothing",
         Smf(0, 480, {Track({0, kOff, 50, 0, 0, kOff, 51, 0, 0, kOn, 60, 90, 0, kOn, 62, 90})}), 2},
        {"notes of two tracks overlap", Smf(1, 480, {fixture::Note(2, 60), fixture::Note(1, 64)}), 2},
        // The sustain pedal holds what is let go under it, until it is up.
        {"notes let go under the sustain pedal",
         Smf(0, 480,
             {Track({0, kPedal, 64, 127, 0,  kOn,  60, 90, 10, kOff,   60, 0, 0, kOn, 62, 90, 10, kOff, 62, 0,
                     0, kOn,    64, 90,  10, kOff, 64, 0,  0,  kPedal, 64, 0, 0, kOn, 65, 90, 10, kOff, 65, 0})}),
         3},
        {"the sustain pedal up before the next note",
         Smf(0, 480, {Track({0, kPedal, 64, 127, 0,  kOn, 60, 90, 10, kOff, 60, 0,
                             0, kPedal, 64, 0,   10, kOn, 62, 90, 10, kOff, 62, 0})}),
         1},
        {"the sustain pedal of another channel",
         Smf(0, 480,
             {Track({0, kPedal | 1, 64, 127, 0, kOn, 60, 90, 10, kOff, 60, 0, 0, kOn, 62, 90, 10, kOff, 62, 0})}),
         1},
        // Sostenuto holds the keys down when it went down (60), not those struck after (62).
        {"notes let go under the sostenuto pedal",
         Smf(0, 480, {Track({0,  kOn, 60, 90,  0,  kPedal, 66, 127,  10, kOff, 60, 0,      0,  kOn, 62, 90,  10, kOff,
                             62, 0,   0,  kOn, 64, 90,     10, kOff, 64, 0,    0,  kPedal, 66, 0,   0,  kOn, 65, 90})}),
         2},
        {"all notes off lets go, the pedal still holds",
         Smf(0, 480, {Track({0, kPedal, 64, 127, 0, kOn, 60, 90, 10, kPedal, 123, 0, 0, kOn, 62, 90})}), 2},
    };
    // Each file is read whole; only the count of notes held at once is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiPiece piece = MidiPiece::Read(c.file);
        EXPECT_EQ(piece.playback.most_notes_at_once, c.most);
    }
}

TEST(MidiPiece, TellsTheProgramsThePieceSelects) {
    const struct {
        const char* what;
        Bytes file;
        std::vector<int> programs;
    } cases[] = {
        {"no program change", Smf(0, 480, {Track({0, 0x90, 60, 90, 10, 0x80, 60, 0})}), {}},
        {"one", Smf(0, 480, {fixture::Note(1)}), {0}},
        {"several channels and tracks, running status",
         Smf(1, 480, {Track({0, 0xC0, 5, 0, 0xC9, 25, 0, 40}), Track({0, 0xC3, 127, 5, 0xB0, 0, 8})}),
         {5, 25, 40, 127}},
        {"none after the end of the track", Smf(0, 480, {Bytes{0, 0xC0, 7, 0, 0xFF, 0x2F, 0, 0, 0xC0, 9}}), {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiPiece piece = MidiPiece::Read(c.file);
        // programs has one bit for each program number 0 to 127. In the running-status case, 0xC0
        // 5 then two bare data bytes give 5, 25 and 40, and 0xC3 gives 127. The program 9 written
        // after the end-of-track event is not set.
        std::bitset<128> expected;
        for (int p : c.programs) expected.set(static_cast<std::size_t>(p));
        EXPECT_EQ(piece.playback.programs, expected);
    }
}

TEST(MidiPiece, TellsWhetherThePieceCanSoundDrums) {
    const struct {
        const char* what;
        Bytes file;
        bool drums;
    } cases[] = {
        {"notes on other channels only", Smf(0, 480, {Track({0, 0xC0, 5, 0, 0x98, 60, 90, 10, 0x88, 60, 0})}), false},
        {"a note on channel 10", Smf(0, 480, {Track({0, 0x99, 36, 90, 10, 0x89, 36, 0})}), true},
        {"channel 10 in a later track, by running status",
         Smf(1, 480, {Track({0, 0x90, 60, 90}), Track({0, 0x99, 36, 0, 10, 38, 90})}), true},
        {"channel 10's notes all of velocity 0", Smf(0, 480, {Track({0, 0x99, 36, 0, 10, 0xC9, 25})}), false},
        {"a system-exclusive message", Smf(0, 480, {Track({0, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})}), true},
        {"a bank select", Smf(0, 480, {Track({0, 0xB2, 0, 127, 0, 0xC2, 0})}), true},
        {"a low bank select", Smf(0, 480, {Track({0, 0xB2, 32, 1, 0, 0xC2, 0})}), true},
        {"bank selects of bank 0", Smf(0, 480, {Track({0, 0xB2, 0, 0, 0, 0xB2, 32, 0, 0, 0x92, 60, 90})}), false},
    };
    // Per the cases, drums is set by a note on channel 10 (status 0x99) with a velocity above
    // zero, by a system-exclusive message, or by a bank select (controller 0 or 32) to a bank
    // other than 0. Program changes on channel 10 alone leave it unset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MidiPiece::Read(c.file).playback.drums, c.drums);
    }
}

TEST(MidiPiece, LengthFollowsTempoChanges) {
    // Two quarters at 120 per minute, then a tempo of 60 per minute for two more quarters.
    const Bytes tempo_track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // 500000 us
                               0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // at 960: 1000000 us
                               0x00, 0xFF, 0x2F, 0x00};
    const MidiPiece piece = MidiPiece::Read(Smf(1, 480, {tempo_track, fixture::Note(4)}));
    const MidiTimeline& timeline = piece.timeline;
    // Note(4) runs 1920 ticks at 480 a quarter. Its first 960 ticks are two quarters of 500000 us,
    // or 1000 ms. The second 960 are two quarters of 1000000 us, or 2000 ms, so the length is 3000
    // ms.
    EXPECT_EQ(timeline.LengthTicks(), 1920u);
    EXPECT_EQ(timeline.LengthMs(), 3000u);
    const std::pair<std::uint32_t, std::uint32_t> ticks_ms[] = {{0, 0}, {480, 500}, {960, 1000}, {1440, 2000}};
    // Each point is checked both ways, ticks to milliseconds and back.
    for (auto [tick, ms] : ticks_ms) {
        EXPECT_EQ(timeline.TicksToMs(tick), ms) << tick;
        EXPECT_EQ(timeline.MsToTicks(ms), tick) << ms;
    }
}

TEST(MidiPiece, TimesBeyond32BitsStayAtTheLargest) {
    // The slowest tempo (about 16.8 s a quarter) at one tick a quarter, for 0x0FFFFFFF ticks:
    // some 4.5e12 ms, far past what 32 bits hold.
    const Bytes slow = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,  // 16777215 us a quarter
                        0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00};
    // Division 1 means one tick a quarter. The delta FF FF FF 7F is 0x0FFFFFFF ticks, each lasting
    // 16777215 us.
    const MidiPiece piece = MidiPiece::Read(Smf(0, 1, {slow}));
    const MidiTimeline& timeline = piece.timeline;
    constexpr std::uint32_t kLargest = 0xFFFFFFFF;
    EXPECT_EQ(timeline.LengthMs(), kLargest);
    EXPECT_EQ(timeline.TicksToMs(0x7FFFFFFF), kLargest);
    // 256 × 16777215 us is 4294967040 us, which is 4294967 ms, still below 2^32.
    EXPECT_EQ(timeline.TicksToMs(256), 4294967u);  // 256 quarters of 16.78 s still fit
    // The fastest tempo at the finest division: a millisecond is some 33 million ticks.
    const Bytes fast = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x2F, 0x00};
    // A tempo of 1 us a quarter at 0x7FFF (32767) ticks a quarter is 32767 ticks a microsecond.
    // 1000 ms would then be about 3.3e10 ticks, past 32 bits, so the result stays at the largest
    // value.
    const MidiPiece quick_read = MidiPiece::Read(Smf(0, 0x7FFF, {fast}));
    const MidiTimeline& quick = quick_read.timeline;
    EXPECT_EQ(quick.MsToTicks(1000), kLargest);
}

TEST(MidiPiece, ToleratesWhatPlayersAccept) {
    // Running status, an unknown chunk, a track without end marker, extra header bytes.
    const Bytes running = {0x00, 0x90, 60, 100, 0x83, 0x60, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    // The header chunk claims 9 bytes: format 0, one track, 480 ticks a quarter, and three extra
    // bytes that are passed over. The track's delta 0x83 0x60 is 3 × 128 + 96 = 480 ticks, and the
    // track has no end-of-track event.
    Bytes file = fixture::Chunk("MThd", Bytes{0, 0, 0, 1, 0x01, 0xE0, 7, 7, 7});
    const Bytes junk = fixture::Chunk("XFIH", Bytes{1, 2, 3});
    const Bytes track = fixture::Chunk("MTrk", Bytes{0x00, 0x90, 60, 100, 0x83, 0x60, 60, 0});
    file.insert(file.end(), junk.begin(), junk.end());
    file.insert(file.end(), track.begin(), track.end());
    const MidiPiece piece = MidiPiece::Read(file);
    // The length reaches the note-off at tick 480, though no end-of-track event marks it.
    EXPECT_EQ(piece.timeline.LengthTicks(), 480u);
    EXPECT_NO_THROW(MidiPiece::Read(Smf(0, 480, {running})));
}

// The events say in plain terms what the file meant: each message whole, only the tracks'
// events, the tracks as the format plays them, as the plainest file meaning it has them.
TEST(MidiPiece, ReadsWhatTheFileMeans) {
    const Bytes note = fixture::Note(1, 60), other = fixture::Note(1, 64);
    Bytes junk_first = fixture::Chunk("MThd", Bytes{0, 0, 0, 1, 0x01, 0xE0});
    for (const Bytes& chunk : {fixture::Chunk("Junk", Bytes{'a', 'b'}), fixture::Chunk("MTrk", note)})
        junk_first.insert(junk_first.end(), chunk.begin(), chunk.end());
    const Bytes explicit_note = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 60, 0};
    // In the packets case, the deltas 0x10 and 0x05 add to 0x15, so the whole message F0 7E 7F 09
    // 01 F7 comes at tick 21. In the unfinished case, the deltas 0x10 and 0x20 put the note at
    // tick 48, and the packets that came are sent there, closed with F7. In the escape case, the
    // F8 it holds is not among the messages meant.
    const struct {
        const char* what;
        Bytes file;
        Bytes meant;
    } cases[] = {
        {"format 0 with two tracks: together", Smf(0, 480, {note, other}), Smf(1, 480, {note, other})},
        {"a chunk of another kind: left out", junk_first, Smf(0, 480, {note})},
        {"running status: written out", Smf(0, 480, {Track({0x00, 0x90, 60, 100, 0x83, 0x60, 60, 0})}),
         Smf(0, 480, {Track(explicit_note)})},
        {"running status across a meta event",
         Smf(0, 480, {Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0xFF, 0x01, 0x01, 'a', 0x00, 60, 0})}),
         Smf(0, 480, {Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0x90, 60, 0})})},
        {"running status across a system-exclusive event",
         Smf(0, 480, {Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 60, 0})}),
         Smf(0, 480, {Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0x90, 60, 0})})},
        {"a RIFF MIDI file: the file inside", fixture::Rmid(Smf(0, 480, {note})), Smf(0, 480, {note})},
        {"what is plain stays as it is", Smf(1, 480, {Track(explicit_note), Track({})}),
         Smf(1, 480, {Track(explicit_note)})},
        {"a system-exclusive message in packets: whole, when its last packet comes",
         Smf(0, 480, {Track({0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x10, 0xF7, 0x01, 0x09, 0x05, 0xF7, 0x02, 0x01, 0xF7})}),
         Smf(0, 480, {Track({0x15, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})})},
        {"a system-exclusive message whose last packet never comes: what came, at the track's end",
         Smf(0, 480, {Track({0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x10, 0xF7, 0x01, 0x09, 0x20, 0x90, 60, 100})}),
         Smf(0, 480, {Track({0x30, 0x90, 60, 100, 0x00, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7})})},
        {"an escape: the messages it holds",
         Smf(0, 480,
             {Track({0x00, 0xF7, 0x0A, 0x90, 60, 100, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF8, 0x83, 0x60, 0x80, 60,
                     0})}),
         Smf(0, 480,
             {Track({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x83, 0x60, 0x80, 60, 0})})},
        {"metas of unexpected lengths: skipped",
         Smf(0, 480, {Track({0x00, 0xFF, 0x59, 0x03, 0x01, 0x00, 0x00,  // key signature of three bytes
                             0x00, 0xFF, 0x58, 0x03, 0x04, 0x02, 0x18,  // time signature of three
                             0x00, 0xFF, 0x51, 0x02, 0x01, 0x00,        // tempo of two
                             0x00, 0x90, 60,   100,  0x83, 0x60, 0x80, 60, 0})}),
         Smf(0, 480, {Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0})})},
        {"a tempo of zero: skipped, the tempo before it goes on",
         Smf(0, 480, {Track({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 60 quarters a minute
                             0x00, 0x90, 60,   100,  0x83, 0x60, 0xFF, 0x51, 0x03, 0, 0, 0, 0x83, 0x60, 0x80, 60, 0})}),
         Smf(0, 480,
             {Track({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  //
                     0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0})})},
        {"a tempo of zero first: skipped",
         Smf(0, 480, {Track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0})}),
         Smf(0, 480, {Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the file and its plain equivalent are read. Lengths in milliseconds are compared as
        // well as messages, since tempo changes never show among the messages.
        const MidiPiece piece = MidiPiece::Read(c.file), meant = MidiPiece::Read(c.meant);
        EXPECT_EQ(MessagesOf(piece.playback), MessagesOf(meant.playback));
        EXPECT_EQ(piece.timeline.LengthMs(), meant.timeline.LengthMs());
    }
}

// Format 2: a sequence, then the next, each from the start a piece has (here the tempo).
TEST(MidiPiece, PlaysTheSequencesOfFormat2OneAfterAnother) {
    const Bytes slow = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};  // 60 quarters a minute
    Bytes slow_note = slow;
    const Bytes note = fixture::Note(1, 60);
    slow_note.insert(slow_note.end(), note.begin(), note.end());
    // The first sequence is 480 ticks at 60 quarters a minute, which is 1000 ms. The second,
    // Note(2, 64), runs 960 ticks at the tempo a piece starts with, also 1000 ms. Its events start
    // at tick 480, after the fresh start.
    const MidiPiece piece = MidiPiece::Read(Smf(2, 480, {slow_note, fixture::Note(2, 64)}));
    EXPECT_EQ(piece.timeline.LengthTicks(), 480u + 960u);
    EXPECT_EQ(piece.timeline.LengthMs(), 1000u + 1000u);  // the second again at 120 a minute
    // The two sequences play one after the other, so their notes never overlap.
    EXPECT_EQ(piece.playback.most_notes_at_once, 1u);
    const Messages expected = {
        {0, {0xC0, 0}},   {0, {0x90, 60, 100}},   {480, {0x80, 60, 0}},  {480, {'r', 'e', 's', 'e', 't'}},
        {480, {0xC0, 0}}, {480, {0x90, 64, 100}}, {1440, {0x80, 64, 0}},
    };
    EXPECT_EQ(MessagesOf(piece.playback), expected);
}

// A track count up to the file's own limit: every track plays.
TEST(MidiPiece, PlaysEveryTrackHoweverMany) {
    for (const std::uint32_t count : {127u, 128u, 300u, 65535u}) {
        SCOPED_TRACE(count);
        Bytes file = Smf(1, 480, {});
        // The count is written over the header's track count, high byte then low. 65535 is the
        // most 16 bits hold. Every track but the last is empty, so any track not read would lose
        // the note.
        file[10] = static_cast<std::uint8_t>(count >> 8);
        file[11] = static_cast<std::uint8_t>(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const Bytes chunk = fixture::Chunk("MTrk", i + 1 == count ? fixture::Note(1, 72) : Track({}));
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        const MidiPiece piece = MidiPiece::Read(file);
        EXPECT_EQ(MessagesOf(piece.playback), (Messages{{0, {0xC0, 0}}, {0, {0x90, 72, 100}}, {480, {0x80, 72, 0}}}));
    }
}

// Format 2 with a short sequence and then the most empty ones a file can have: the melody
// first, and a fresh start for each sequence after it, no more.
TEST(MidiPiece, ManyEmptySequencesStayWithinTheFileSize) {
    constexpr std::uint32_t kCount = 65535;
    Bytes file = Smf(2, 480, {fixture::Note(1, 72)});
    file[10] = static_cast<std::uint8_t>(kCount >> 8);
    file[11] = static_cast<std::uint8_t>(kCount);
    const Bytes empty = fixture::Chunk("MTrk", Track({}));
    for (std::uint32_t i = 1; i < kCount; ++i) file.insert(file.end(), empty.begin(), empty.end());
    const MidiPiece piece = MidiPiece::Read(file);
    // Three events for the first sequence (program change, note-on, note-off), then one fresh
    // start for each of the 65534 empty sequences after it.
    ASSERT_EQ(piece.playback.events.size(), 3u + (kCount - 1));
    EXPECT_EQ(piece.playback.events[1].status, 0x90);
    EXPECT_EQ(piece.playback.events[1].tick, 0u);
    // Note(1) at the starting tempo is 500 ms, and empty sequences add no time.
    EXPECT_EQ(piece.timeline.LengthMs(), 500u);
    // Each empty track chunk is 12 bytes of file. The events' storage must stay within four times
    // the file's size.
    EXPECT_LE(piece.playback.events.capacity() * sizeof(MidiEvent), 4 * file.size());
}

// Past the stated number of events the piece is refused with its reason, not read until
// memory runs out; tempo changes count as events, since the tempo map holds each of them.
TEST(MidiPiece, RefusesMoreEventsThanTheLimit) {
    const Bytes controller = {0x00, 0xB0, 7, 100}, tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const struct {
        const char* what;
        std::size_t tempi;  // the rest are controller changes
    } kinds[] = {{"channel messages", 0}, {"tempo changes", kMostEvents + 1}, {"half of each", kMostEvents / 2}};
    for (const auto& kind : kinds) {
        for (const std::size_t count : {kMostEvents, kMostEvents + 1}) {
            SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(count));
            // Tempo changes are written first, at most count of them. "tempo changes" asks for
            // kMostEvents + 1, so its files hold tempo changes only.
            const std::size_t tempi = std::min(kind.tempi, count);
            Bytes track;
            // The tempo event is the larger at 7 bytes, so this covers any mix, plus 4 bytes for
            // the end of the track.
            track.reserve(count * tempo.size() + 4);
            for (std::size_t i = 0; i < count; ++i) {
                const Bytes& event = i < tempi ? tempo : controller;
                track.insert(track.end(), event.begin(), event.end());
            }
            const Bytes file = Smf(0, 480, {Track(track)});
            if (count <= kMostEvents) {
                // Tempo changes go to the tempo map, not to the playback, so only the controller
                // changes are among the events.
                EXPECT_EQ(MidiPiece::Read(file).playback.events.size(), count - tempi);
            } else {
                // The refusal must be an Exception whose text names events. A normal return is a
                // failure, and an exception of another type escapes and fails the test.
                try {
                    MidiPiece::Read(file);
                    ADD_FAILURE() << "read";
                } catch (const Exception& error) {
                    EXPECT_NE(std::string(error.what()).find("events"), std::string::npos) << error.what();
                }
            }
        }
    }
}

// SMPTE divisions count real time: frames a second times ticks a frame, whatever the tempo.
TEST(MidiPiece, SmpteTimeIsRealTime) {
    const Bytes fast_tempo = {0x00, 0xFF, 0x51, 0x03, 0x01, 0x00, 0x00};
    const struct {
        std::uint16_t division;
        std::uint32_t ticks;  // of a second
        std::uint32_t ms;
    } cases[] = {
        {0xE728, 25 * 40, 1000},  // 25 frames of 40 ticks
        {0xE850, 24 * 80, 1000},  // 24 of 80
        {0xE204, 30 * 4, 1000},   // 30 of 4
        {0xE364, 2997, 1000},     // 29.97 of 100: 2997 ticks a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.division);
        Bytes track = fast_tempo;
        track.insert(track.end(), {0x00, 0x90, 60, 100});
        // The delta is written as two bytes of 7 bits each, the first with its continuation bit.
        // For 2997 ticks that is 0x80 | 23, then 53, since 23 × 128 + 53 = 2997. This holds for
        // any count below 16384.
        track.insert(track.end(), {static_cast<std::uint8_t>(0x80 | (c.ticks >> 7)),
                                   static_cast<std::uint8_t>(c.ticks & 0x7F), 0x80, 60, 0});
        const MidiPiece piece = MidiPiece::Read(Smf(0, c.division, {Track(track)}));
        EXPECT_EQ(piece.timeline.LengthTicks(), c.ticks);
        EXPECT_EQ(piece.timeline.LengthMs(), c.ms);
        // 500 ms is half a second of ticks. (ticks + 1) / 2 takes 2997 to 1499, and the even
        // counts to their exact half.
        EXPECT_EQ(piece.timeline.MsToTicks(500), (c.ticks + 1) / 2);
    }
}

// The shipped piece, 480 ticks a quarter, ends at tick 37440 (its last track's end): 72
// quarters at 789473 us, 3 at 909090 and 3 at 1111111, so 62902.659 ms.
TEST(MidiPiece, SampleMusicLastsWhatItsTempoMapSays) {
    std::ifstream in(std::string(SAMPLE_DIR) + "/[]/xlkfnjxlxr.mid", std::ios::binary);
    // An empty vector if the file cannot be opened, and Read then throws on it, as on the empty
    // case above.
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    const MidiPiece piece = MidiPiece::Read(bytes);
    const MidiTimeline& timeline = piece.timeline;
    EXPECT_EQ(timeline.LengthTicks(), 37440u);
    // 62902.659 ms rounds to 62903.
    EXPECT_EQ(timeline.LengthMs(), 62903u);
}

}  // namespace
}  // namespace platform
