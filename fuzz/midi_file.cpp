// The MIDI file reader, the tempo map it builds, as the multimedia commands use them (the
// length, positions turned into milliseconds, and "from"/"to" times turned into ticks), and
// the events it hands the sequencer.
#include <algorithm>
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

void Check(const MidiPiece& piece) {
    const platform::MidiTimeline& timeline = piece.timeline;
    const platform::MidiPlayback& playback = piece.playback;

    // The events the sequencer walks: in order of time, none past the end, within the limit,
    // each system-exclusive message whole inside the bytes kept for them.
    Require(playback.events.size() <= platform::kMostEvents, "more events than the limit");
    Require(std::is_sorted(playback.events.begin(), playback.events.end(),
                           [](const auto& a, const auto& b) { return a.tick < b.tick; }),
            "events out of order");
    for (const platform::MidiEvent& e : playback.events) {
        Require(e.tick <= timeline.LengthTicks(), "an event after the end");
        if (e.kind == platform::MidiEvent::Kind::Channel) Require(e.status >= 0x80 && e.status < 0xF0, "no status");
        if (e.kind != platform::MidiEvent::Kind::SystemExclusive) continue;
        Require(e.length >= 2 && std::size_t(e.at) + e.length <= playback.sysex.size(), "a message out of its bytes");
        Require(playback.sysex[e.at] == 0xF0 && playback.sysex[e.at + e.length - 1] == 0xF7, "a message not whole");
    }
    Require(timeline.TickAt(timeline.TickSeconds(timeline.LengthTicks())) + 1 >= timeline.LengthTicks(),
            "the end does not map back to itself");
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
