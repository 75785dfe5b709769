/*
 * Finds runs of exactly zero frames in a stereo recording and keeps those at least 10 ms long
 * whose reference stretch, shifted back by `lag` frames, exceeds 300 in either channel. A run is
 * followed to its end and then skipped whole, so each silent run is judged once.
 */
#include "gaps.h"

#include <algorithm>
#include <cstdlib>

namespace e2e {

namespace {
constexpr std::size_t kRate = 44100;
// 441 frames at 44.1 kHz, the 10 ms shortest gap.
constexpr std::size_t kShortestGap = kRate / 100;
}  // namespace

std::vector<Gap> GapsInTheMusic(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& reference,
                                std::size_t lag) {
    std::vector<Gap> gaps;
    const std::size_t frames = heard.size() / 2;
    auto silent = [&](std::size_t f) { return heard[2 * f] == 0 && heard[2 * f + 1] == 0; };
    auto sounds = [&](std::size_t from, std::size_t to) {
        for (std::size_t f = from; f < to && 2 * f + 1 < reference.size(); ++f)
            if (std::abs(reference[2 * f]) > 300 || std::abs(reference[2 * f + 1]) > 300) return true;
        return false;
    };
    for (std::size_t f = 0; f < frames;) {
        if (!silent(f)) {
            ++f;
            continue;
        }
        std::size_t end = f;
        while (end < frames && silent(end)) ++end;
        // The reference is looked at away from the gap's edges, where a note's onset or
        // release may fall a little differently.
        const std::size_t margin = std::min<std::size_t>(kRate * 3 / 100, (end - f) / 4);
        // Runs before `lag` or reaching the recording's end are dropped. For f=10000, end=12000,
        // lag=2000: margin is min(1323, 500)=500, so reference frames 8500 to 9500 are checked.
        if (end - f >= kShortestGap && f >= lag && end < frames && sounds(f - lag + margin, end - lag - margin))
            gaps.push_back({f, end - f});
        f = end;
    }
    return gaps;
}

std::size_t FirstSound(const std::vector<std::int16_t>& stereo) {
    for (std::size_t i = 0; i < stereo.size(); ++i)
        if (std::abs(stereo[i]) > 100) return i / 2;
    return stereo.size() / 2;
}

}  // namespace e2e
