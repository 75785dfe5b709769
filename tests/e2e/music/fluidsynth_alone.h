// FluidSynth as a synthesizer with nothing of ours: its defaults, the program's gain, the
// SoundFont the tests use, and each message of a piece handed to it between two renders at
// the message's frame. What the piece sounds like when FluidSynth only synthesizes, for the
// program's sequencer to be held to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/music/midi_file.h"

namespace e2e {

// `seconds` of the piece from its beginning, 44.1 kHz stereo, 16 bits.
std::vector<std::int16_t> RenderAlone(const platform::MidiPlayback& piece, double seconds);
// The same as FluidSynth renders it, interleaved, before anything cuts it off at full scale.
std::vector<float> RenderAloneFloat(const platform::MidiPlayback& piece, double seconds);
// Interleaved samples as 16 bits, cut off at full scale as an output would.
std::vector<std::int16_t> SixteenBits(const std::vector<float>& samples);

// FluidSynth's player on `midi`, rendered in FluidSynth's blocks of 64 frames, and FluidSynth
// alone handed each channel message that player handed over, at the block where it took
// effect: the two differ in nothing but who hands the messages over. Only channel messages
// are handed on: a piece with system-exclusive messages can differ for that.
struct PlayerAndAlone {
    std::vector<std::int16_t> player, alone;
};
PlayerAndAlone RenderPlayerThenAlone(const std::filesystem::path& midi, double seconds);

}  // namespace e2e
