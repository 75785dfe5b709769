// Standard MIDI files, read once into what the sequencer plays: every event of every track in
// one list, in order of time, and the tempo map that turns ticks into time. The file is read
// as its format means:
// - a format 0 header with several tracks: the tracks play together;
// - format 2: its sequences play one after another, each from the state a piece starts in
//   (tempo, programs, controllers), and ringing notes end between them;
// - chunks of other kinds are left out;
// - a data byte right after a meta or system-exclusive event continues the channel message
//   before it: a writer that kept the running status across the event can have meant
//   nothing else, where reading strictly would lose the whole piece to one left-out byte;
// - a system-exclusive message split into packets (F0, then F7 events) is sent whole when
//   its last packet comes, or at the end of its track when that comes first; an F7 event
//   that continues nothing is an escape, whose bytes are sent as the messages they hold;
// - meta events of an unexpected length are skipped, a tempo among them, and so is a tempo
//   of zero;
// - SMPTE divisions count frames of real time, and tempo events do not change them.
// Files that would make a reader go past a chunk are refused, and so is a file of more than
// kMostEvents events (tempo changes among them), far beyond any real piece: the events take
// 16 bytes each, so the list stays within 16 MB whatever the file holds, and the tempo map
// within 24 MB.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/music/midi_timeline.h"

namespace platform {

// The kinds of channel message (the status byte's high half) that the reader and the player
// look at, and controller numbers.
namespace midi {
inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kKeyPressure = 0xA0;
inline constexpr std::uint8_t kController = 0xB0;
inline constexpr std::uint8_t kProgramChange = 0xC0;
inline constexpr std::uint8_t kBankSelect = 0;
inline constexpr std::uint8_t kBankSelectLow = 32;
inline constexpr std::uint8_t kSustain = 64;
inline constexpr std::uint8_t kDrumChannel = 9;
inline constexpr std::uint8_t kSostenuto = 66;
inline constexpr std::uint8_t kAllNotesOff = 123;
}  // namespace midi

struct MidiEvent {
    enum class Kind : std::uint8_t {
        Channel,          // status, data1, data2 (data2 unused for two-byte messages)
        SystemExclusive,  // MidiPlayback::sysex[at, at + length): F0, the body, F7
        FreshStart,       // every channel back to where a piece starts (format 2)
    };
    std::uint32_t tick = 0;
    Kind kind = Kind::Channel;
    std::uint8_t status = 0, data1 = 0, data2 = 0;
    std::uint32_t at = 0, length = 0;
};

// The most events a piece may have.
inline constexpr std::size_t kMostEvents = 1u << 20;

// What the sequencer is handed.
struct MidiPlayback {
    MidiTimeline timeline{480, {{0, 500000}}, 0};
    std::vector<MidiEvent> events;  // in order of their ticks, each track's in its order
    std::vector<std::uint8_t> sysex;
    // The most notes that sound at once, all channels: from their beginnings until their keys
    // are up and no pedal holds them (sustain, sostenuto).
    std::uint32_t most_notes_at_once = 0;
    // The programs its program changes select, on any channel.
    std::bitset<128> programs;
    // Whether it can sound the SoundFont's drum kits (bank 128): a note on channel 10, or a
    // message that can make another channel a drum part or select a drum bank by style
    // (any system-exclusive message, any bank select other than 0).
    bool drums = false;
};

struct MidiPiece {
    MidiTimeline timeline;
    MidiPlayback playback;

    // The piece; throws platform::Exception when the bytes are not a usable MIDI file.
    static MidiPiece Read(std::span<const std::uint8_t> bytes);
};

}  // namespace platform
