// The tempo map: ticks to time and back. Ticks count quarter notes at tempi that change
// along the piece, or frames of real time (SMPTE) at one fixed length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// A copy shares the map with the timeline it copies: a piece's device and its sequencer
// hold one map between them, however many tempo changes the file makes.
class MidiTimeline {
public:
    struct Tempo {
        std::uint32_t tick;
        std::uint32_t us_per_quarter;
    };
    // Ticks per quarter note: `tempi` sorted by tick, the first at tick 0.
    MidiTimeline(std::uint16_t division, const std::vector<Tempo>& tempi, std::uint32_t end_tick);
    // Ticks of a fixed length.
    MidiTimeline(double us_per_tick, std::uint32_t end_tick);

    std::uint32_t LengthTicks() const { return end_tick_; }
    std::uint32_t LengthMs() const { return TicksToMs(end_tick_); }
    std::uint32_t TicksToMs(std::uint32_t tick) const;
    std::uint32_t MsToTicks(std::uint32_t ms) const;
    double TickSeconds(std::uint32_t tick) const;
    // The last tick that has begun at `seconds`.
    std::uint32_t TickAt(double seconds) const;

private:
    struct Span {
        std::uint32_t tick;
        double us_per_tick;
        double us_at_tick;  // from the beginning of the piece
    };
    const Span& SpanOfTick(std::uint32_t tick) const;
    std::shared_ptr<const std::vector<Span>> spans_;
    std::uint32_t end_tick_;
};

}  // namespace platform
