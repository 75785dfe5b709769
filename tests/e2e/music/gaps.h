// Where the sound server ran out of a stream: stretches of digital silence in a recording
// where the piece, as FluidSynth renders it, sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace e2e {

// A stretch of a recording, in frames.
struct Gap {
    std::size_t at, frames;
};

// The gaps of 10 ms or more in `heard` (stereo, 44.1 kHz) where `reference` (stereo, `lag`
// frames earlier) has sound. A null sink records exact zeros while nothing plays;
// FluidSynth dithers its file, so the reference is never exactly silent, and a rest in the
// music is below -40 dBFS in both.
std::vector<Gap> GapsInTheMusic(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& reference,
                                std::size_t lag);

// Where the first sound (above -50 dBFS) is, in frames of a stereo recording; the end when
// there is none.
std::size_t FirstSound(const std::vector<std::int16_t>& stereo);

}  // namespace e2e
