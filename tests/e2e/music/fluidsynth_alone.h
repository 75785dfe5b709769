// FluidSynth as a synthesizer with nothing of ours: its defaults, the program's gain, the
// SoundFont the tests use, and each message of a piece handed to it between two renders at
// the message's frame. What the piece sounds like when FluidSynth only synthesizes, for the
// program's sequencer to be held to.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/music/midi_file.h"

namespace e2e {

// `seconds` of the piece from its beginning, 44.1 kHz stereo, 16 bits.
std::vector<std::int16_t> RenderAlone(const platform::MidiPlayback& piece, double seconds);

}  // namespace e2e
