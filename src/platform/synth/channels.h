// The piece's sixteen channels on FluidSynth, brought back to where a piece starts without
// cutting what still sounds.
//
// FluidSynth's own reset ends every voice at once, which is heard as a click and cuts the last
// notes of a sequence short, and it deselects every preset: with samples loaded on demand,
// that unloads the samples of every instrument the piece uses, which the piece's next program
// change then reads from the file again, on the render thread.
#pragma once

#include <array>

typedef struct _fluid_synth_t fluid_synth_t;

namespace platform {

inline constexpr int kPieceChannels = 16;

// What a channel holds as a piece starts, read from a synthesizer that has played nothing.
class ChannelDefaults {
public:
    explicit ChannelDefaults(fluid_synth_t* synth);

    // Every note of the piece's channels let go, to sound on with its own release (sustain
    // and sostenuto off first, so that nothing stays held), then every setting that differs
    // from the start put back: controllers, pitch bend and its range, pressure, generators
    // set through NRPNs, tuning, bank and program.
    void Restore(fluid_synth_t* synth) const;

private:
    struct Channel {
        std::array<int, 128> controllers{};
        int pitch_bend = 0;
        int bend_range = 0;
        int soundfont = 0, bank = 0, program = 0;
    };
    std::array<Channel, kPieceChannels> channels_{};
};

// Keeps the samples of the preset `channel` has now loaded for the synthesizer's life, so
// that a channel that changes program and back does not read them again.
void KeepSamplesLoaded(fluid_synth_t* synth, int channel);

}  // namespace platform
