// The audio outputs, each in a file of its own. Each throws platform::Exception when it does
// not open.
#pragma once

#include <memory>
#include <string>

#include "platform/synth/synth_engine.h"

namespace platform {

// A stream to the PulseAudio server (PipeWire's included) with a deeper buffer than a
// synthesizer's driver asks for.
std::unique_ptr<AudioOutput> OpenPulseOutput();
// The default ALSA device.
std::unique_ptr<AudioOutput> OpenAlsaOutput();
// SDL's default audio device.
std::unique_ptr<AudioOutput> OpenSdlOutput();
// For tests: what a sound card would be given, as raw 16-bit stereo, at the pace a sound card
// takes it, so that the music is heard as it is played.
std::unique_ptr<AudioOutput> OpenFileOutput(const std::string& name);

}  // namespace platform
