// The MIDI sequencer behind the multimedia commands: FluidSynth with a General MIDI
// SoundFont, playing one file. Everything slow (FluidSynth's module, SoundFont, audio
// device) happens on a thread of the sequencer's own, after the program's window has shown
// itself, so the calls here return at once. The audio output is held only while something
// plays. When no SoundFont or no audio output can be had, the sequencer stays silent;
// nothing is reported.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/music/midi_file.h"
#include "platform/music/synth_engine.h"

namespace platform {

class SynthEngine;

class MidiSequencer {
public:
    enum class Mode { Playing, Stopped };

    explicit MidiSequencer(MidiPlayback piece, SynthOutput output = {});
    ~MidiSequencer();
    MidiSequencer(const MidiSequencer&) = delete;
    MidiSequencer& operator=(const MidiSequencer&) = delete;

    // Starts (or resumes) playing; with a start tick it seeks first, with an end tick it
    // stops there. Before the sequencer is ready the request is kept and carried out then.
    void Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick);
    void Stop();
    // Blocks until the piece has finished playing (at once when it cannot sound).
    void WaitUntilDone();

    Mode CurrentMode() const;
    bool Ready() const;
    std::uint32_t PositionTick() const;
    // Whether sound can reach an audio device (false while loading or when silent).
    bool Audible() const;

private:
    struct Request {
        std::optional<std::uint32_t> from_tick;
        std::optional<std::uint32_t> to_tick;
    };

    // On the sequencer's thread: builds the engine, or gives up leaving the sequencer
    // silent; then keeps the audio output open while something plays.
    void Run(MidiPlayback piece, SynthOutput output);
    // The engine with its output open; throws platform::Exception when nothing can sound or
    // the sequencer is going.
    std::unique_ptr<SynthEngine> Load(MidiPlayback piece, SynthOutput output);
    void KeepOutput(std::unique_lock<std::mutex>& lock);
    void GiveUp();
    void Start(const Request& request);

    mutable std::mutex mutex_;
    std::condition_variable loaded_;
    std::condition_variable wake_;  // for the sequencer's thread: a request, or the end
    bool done_loading_ = false;
    bool cancelled_ = false;
    std::optional<Request> pending_;
    std::unique_ptr<SynthEngine> engine_;  // null until loaded, and when nothing could sound
    // Whether the engine's output is open, as the sequencer's thread last left it: that
    // thread opens the output without the mutex, so others ask this instead of the engine.
    bool output_open_ = false;
    std::thread thread_;
};

}  // namespace platform
