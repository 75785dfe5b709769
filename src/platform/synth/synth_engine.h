// The synthesizer behind the sequencer. It lives in a module of its own
// (lib/balloonstory/balloonstory-fluidsynth.so), which the sequencer loads on its own
// thread: a program that plays no music never maps FluidSynth and the libraries it brings.
// The engine only synthesizes: the sequencer keeps the piece's time, hands it each message
// when its time has come and asks for the samples up to the next one.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The synthesizer's gain. FluidSynth's default (0.2) leaves General MIDI pieces far quieter
// than other players; at 0.8 a dense piece goes 12 dB beyond full scale, and even the
// limiter, which takes it back, flattens the piece's rise and fall until it no longer sounds
// like itself. At 0.4 the limiter only touches the loudest moments of the densest pieces;
// our own sample piece is written loud enough to sound as it did at 0.8.
inline constexpr double kSynthGain = 0.4;
// Frames a second, of the synthesizer and of every output.
inline constexpr int kSampleRate = 44100;

// Where the music goes and with which sounds.
struct SynthOutput {
    // Tried in this order.
    std::vector<std::string> drivers = {"pulseaudio", "alsa", "sdl2"};
    // Tried in this order. Empty: the person's choice, then the desktop's, then Debian's
    // General MIDI SoundFonts (soundfont_choice.h).
    std::vector<std::string> soundfonts;
    // Where the "file" output, for tests, writes raw 16-bit stereo as it plays.
    std::string file_name;
};

struct SynthSetup {
    SynthOutput output;
    // Voices the synthesizer keeps ready.
    int polyphony = 0;
    // The programs the piece selects: the SoundFont's presets for other programs are left
    // out (those for program 0 always stay).
    std::bitset<128> programs;
    // Whether the piece can sound a drum kit: without, the SoundFont's drum kits are left out
    // too, whatever their programs.
    bool drums = true;
    // Asked between the slow steps; true gives up the open.
    std::function<bool()> cancelled;
};

// Where rendered music goes: a sound server's stream, a sound card, or the tests' file.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Hands on `frames` stereo frames, interleaved, at the pace they are played: it may
    // block until there is room. False when the output has failed for good.
    virtual bool Write(const float* interleaved, int frames) = 0;
    // How many of the frames handed on are not heard yet (held by the library, the sound
    // server or the card), as near as the output knows; negative when it cannot tell now.
    virtual int Latency() = 0;
    // Drops what was handed on and not heard yet, so that what comes next is heard at once.
    virtual void Flush() = 0;
};

// Used by one thread at a time.
class SynthEngine {
public:
    virtual ~SynthEngine() = default;

    // One whole message: a channel message (status and data bytes), or a system-exclusive
    // message from F0 to F7.
    virtual void Send(std::span<const std::uint8_t> message) = 0;
    // Every channel as a piece starts: its program, bank, controllers and the rest at their
    // defaults, and every note let go, to end with its own release (no cut, which would
    // click). The SoundFont's samples stay loaded.
    virtual void Reset() = 0;
    // The next `frames` stereo frames, interleaved, below full scale and always finite.
    virtual void Render(float* interleaved, int frames) = 0;
    // Whether any note still sounds (a release or its echo).
    virtual bool Sounding() const = 0;
    // The first audio output of the list that opens; throws platform::Exception when none does.
    virtual std::unique_ptr<AudioOutput> OpenOutput() = 0;
};

// The module's one entry point: the synthesizer with its SoundFont. Throws
// platform::Exception when no SoundFont loads or the open is cancelled. The exception leaves
// the module as from any other call: the module and the program share the C++ runtime,
// which matches a thrown type by its name, so the program catches the module's
// platform::Exception as its own. The engine's calls throw the same way.
using OpenSynthFunction = SynthEngine* (*)(const SynthSetup& setup);
inline constexpr char kSynthModule[] = "balloonstory-fluidsynth.so";
inline constexpr char kOpenSynthSymbol[] = "balloonstory_open_synth";

}  // namespace platform
