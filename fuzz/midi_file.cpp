// The MIDI file reader, the tempo map it builds, as the multimedia commands use them (the
// length, positions turned into milliseconds, and "from"/"to" times turned into ticks), and
// the file it writes for FluidSynth's player.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>

#include "fuzz_support.h"
#include "platform/exception.h"
#include "platform/music/midi_file.h"

namespace {

using fuzz::Require;
using platform::MidiPiece;

// The file written for the player must read: a reader refusing its own writing is a fault.
MidiPiece ReadAgain(std::span<const std::uint8_t> file) {
    try {
        return MidiPiece::Read(file);
    } catch (const platform::Exception& error) {
        std::fprintf(stderr, "broken: the player's file does not read (%s)\n", error.what());
        std::abort();
    }
}

void Check(const MidiPiece& piece) {
    const platform::MidiTimeline& timeline = piece.timeline;

    // What the player is handed reads as the same piece, and is written again unchanged.
    const MidiPiece again = ReadAgain(piece.playback.file);
    Require(again.playback.file == piece.playback.file, "the player's file changes when read again");
    Require(again.timeline.LengthMs() == timeline.LengthMs(), "the player's file has another length");
    const std::uint32_t ticks = timeline.LengthTicks();
    const std::uint32_t ms = timeline.LengthMs();

    // Positions as the sequencer reports them: any tick up to the largest it can give.
    std::uint32_t previous = 0;
    for (std::uint32_t tick : {0u, ticks / 3, ticks / 2, ticks, ticks + 1,
                               static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())}) {
        const std::uint32_t at = timeline.TicksToMs(tick);
        if (tick >= ticks / 3) Require(at >= previous, "time runs backwards");
        previous = at;
    }

    // Times a command may give: 0 up to the length.
    for (std::uint32_t at : {0u, ms / 2, ms}) {
        const std::uint32_t tick = timeline.MsToTicks(at);
        Require(tick <= ticks + 1 || at == ms, "a time inside the piece maps past its end");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        Check(MidiPiece::Read(std::span(data, size)));
    } catch (const platform::Exception&) {
        // Not a usable MIDI file; a broken property aborts instead.
    }
    return 0;
}
