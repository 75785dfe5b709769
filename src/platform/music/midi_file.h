// Standard MIDI files (ticks per quarter note), read once: the tempo map that turns ticks
// into milliseconds for the multimedia commands, and the piece written anew for FluidSynth's
// player, which reads the common case well and the rest of the standard poorly:
// - a format 0 header with several tracks: the tracks play together;
// - format 2: its sequences play one after another, each from the state a piece starts in
//   (tempo, programs, controllers), and ringing notes end between them;
// - chunks of other kinds are left out;
// - a data byte right after a meta or system-exclusive event continues the channel message
//   before it: a writer that kept the running status across the event can have meant
//   nothing else, where reading strictly would lose the whole piece to one left-out byte.
// Files that would make a reader go past a chunk, or that use SMPTE time, are refused.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class MidiTimeline {
public:
    struct Tempo {
        std::uint32_t tick;
        std::uint32_t us_per_quarter;
    };
    // `tempi` sorted by tick, the first at tick 0.
    MidiTimeline(std::uint16_t division, std::vector<Tempo> tempi, std::uint32_t end_tick);

    std::uint32_t LengthTicks() const { return end_tick_; }
    std::uint32_t LengthMs() const { return TicksToMs(end_tick_); }
    std::uint32_t TicksToMs(std::uint32_t tick) const;
    std::uint32_t MsToTicks(std::uint32_t ms) const;

private:
    std::uint16_t division_;
    std::vector<Tempo> tempi_;
    std::uint32_t end_tick_;
};

// What the synthesizer is handed.
struct MidiPlayback {
    // The piece as FluidSynth's player reads it as meant: format 0 or 1, every event with its
    // status byte, nothing but header and tracks.
    std::vector<std::uint8_t> file;
    // The most notes that sound at once (from their beginnings to their ends, all channels).
    std::uint32_t most_notes_at_once = 0;
    // The programs its program changes select, on any channel.
    std::bitset<128> programs;
};

struct MidiPiece {
    MidiTimeline timeline;
    MidiPlayback playback;

    // The piece; throws platform::Exception when the bytes are not a usable MIDI file.
    static MidiPiece Read(std::span<const std::uint8_t> bytes);
};

}  // namespace platform
