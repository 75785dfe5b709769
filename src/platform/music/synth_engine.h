// The synthesizer behind the sequencer. It lives in a module of its own
// (lib/balloonstory/balloonstory-fluidsynth.so), which the sequencer loads on its loader
// thread: a program that plays no music never maps FluidSynth and the libraries it brings.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The synthesizer's gain. FluidSynth's default (0.2) leaves General MIDI pieces far quieter
// than other players; at 0.8 a dense piece goes 12 dB beyond full scale, and even the
// limiter, which takes it back, flattens the piece's rise and fall until it no longer sounds
// like itself. At 0.4 the limiter only touches the loudest moments of the densest pieces;
// our own sample piece is written loud enough to sound as it did at 0.8.
inline constexpr double kSynthGain = 0.4;

// Where the music goes and with which sounds.
struct SynthOutput {
    // Tried in this order: FluidSynth does not fall back from one driver to the next.
    std::vector<std::string> drivers = {"pulseaudio", "alsa", "sdl2"};
    // Empty: the Debian General MIDI SoundFonts, TimGM6mb first.
    std::vector<std::string> soundfonts;
    // Where the "file" output, for tests, writes raw 16-bit stereo as it plays.
    std::string file_name;
};

struct SynthSetup {
    // The piece as FluidSynth's player reads it as meant (MidiPlayback::file).
    std::vector<std::uint8_t> midi_file;
    SynthOutput output;
    // Voices the synthesizer keeps ready.
    int polyphony = 0;
    // The programs the piece selects: the SoundFont's presets for other programs are left
    // out (those for program 0 always stay).
    std::bitset<128> programs;
    // Asked between the slow steps; true gives up the open.
    std::function<bool()> cancelled;
};

// All calls but the constructor's may come from any thread, one at a time.
class SynthEngine {
public:
    virtual ~SynthEngine() = default;

    // Opens the first audio output of the list that opens; throws platform::Exception when
    // none does.
    virtual void OpenOutput() = 0;
    virtual void CloseOutput() = 0;
    virtual bool OutputOpen() const = 0;

    virtual void Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick) = 0;
    // Stops the piece and silences its notes.
    virtual void Stop() = 0;
    virtual bool Playing() const = 0;
    // Whether any note still sounds (a release or its echo).
    virtual bool Sounding() const = 0;
    virtual std::uint32_t PositionTick() const = 0;
    // Blocks until the piece has stopped playing.
    virtual void Join() = 0;
};

// The module's one entry point: the synthesizer with its SoundFont and the piece loaded,
// the output not yet open. Throws platform::Exception when no SoundFont loads, FluidSynth
// refuses the piece or the open is cancelled. The exception leaves the module as from any
// other call: the module and the program share the C++ runtime, which matches a thrown type
// by its name, so the program catches the module's platform::Exception as its own. The
// engine's calls throw the same way.
using OpenSynthFunction = SynthEngine* (*)(const SynthSetup& setup);
inline constexpr char kSynthModule[] = "balloonstory-fluidsynth.so";
inline constexpr char kOpenSynthSymbol[] = "balloonstory_open_synth";

}  // namespace platform
