// The tempo map: ticks to time and back, in spans of one tick length each.
#include <algorithm>
#include <limits>
#include <memory>

#include "platform/music/midi_timeline.h"

namespace platform {
namespace {

// Rounds a non-negative count to the nearest whole one. Ticks and milliseconds are 32-bit:
// a slow tempo over a long piece gives more milliseconds than that, and such a count
// stays at the largest one rather than wrapping to any value at all.
std::uint32_t RoundedCount(double value) {
    constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
    const double rounded = value + 0.5;
    if (!(rounded >= 0)) return 0;
    return rounded >= kLargest ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rounded);
}

}  // namespace

MidiTimeline::MidiTimeline(std::uint16_t division, const std::vector<Tempo>& tempi, std::uint32_t end_tick)
    : end_tick_(end_tick) {
    auto spans = std::make_shared<std::vector<Span>>();
    spans->reserve(tempi.size());
    double us = 0;
    for (const Tempo& tempo : tempi) {
        if (!spans->empty()) us += double(tempo.tick - spans->back().tick) * spans->back().us_per_tick;
        spans->push_back({tempo.tick, double(tempo.us_per_quarter) / division, us});
    }
    spans_ = std::move(spans);
}

MidiTimeline::MidiTimeline(double us_per_tick, std::uint32_t end_tick)
    : spans_(std::make_shared<const std::vector<Span>>(std::vector<Span>{{0, us_per_tick, 0}})), end_tick_(end_tick) {}

const MidiTimeline::Span& MidiTimeline::SpanOfTick(std::uint32_t tick) const {
    auto after = std::upper_bound(spans_->begin(), spans_->end(), tick,
                                  [](std::uint32_t t, const Span& span) { return t < span.tick; });
    return *std::prev(after);  // the first span begins at tick 0
}

double MidiTimeline::TickSeconds(std::uint32_t tick) const {
    const Span& span = SpanOfTick(tick);
    return (span.us_at_tick + double(tick - span.tick) * span.us_per_tick) / 1e6;
}

std::uint32_t MidiTimeline::TickAt(double seconds) const {
    const double us = seconds * 1e6;
    auto after = std::upper_bound(spans_->begin(), spans_->end(), us,
                                  [](double t, const Span& span) { return t < span.us_at_tick; });
    const Span& span = after == spans_->begin() ? spans_->front() : *std::prev(after);
    const double tick = span.tick + (us - span.us_at_tick) / span.us_per_tick;
    if (!(tick >= 0)) return 0;
    return tick >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                     : static_cast<std::uint32_t>(tick);
}

std::uint32_t MidiTimeline::TicksToMs(std::uint32_t tick) const { return RoundedCount(TickSeconds(tick) * 1000); }

std::uint32_t MidiTimeline::MsToTicks(std::uint32_t ms) const {
    const double us = double(ms) * 1000;
    auto after = std::upper_bound(spans_->begin(), spans_->end(), us,
                                  [](double t, const Span& span) { return t < span.us_at_tick; });
    const Span& span = *std::prev(after);
    return RoundedCount(span.tick + (us - span.us_at_tick) / span.us_per_tick);
}

}  // namespace platform
