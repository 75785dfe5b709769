// The MIDI sequencer behind the multimedia commands: a piece played on the synthesizer (the
// synth part's module: FluidSynth with a General MIDI SoundFont). Everything slow (the
// module, the SoundFont, the audio output) happens on a thread of the sequencer's own, after
// the program's window has shown itself, so the calls here return at once. That thread keeps
// the piece's time in samples rendered, is the only one that touches the synthesizer, and
// takes the requests made here from one queue; the position and mode told here are the ones
// it last published. The audio output is held only while something plays. When no
// SoundFont or no audio output can be had, the sequencer stays silent; nothing is reported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/music/midi_file.h"
#include "platform/synth/synth_engine.h"

namespace platform {

// Makes the synthesizer; throws platform::Exception when it cannot be had.
using SynthFactory = std::function<std::unique_ptr<SynthEngine>(const SynthSetup& setup)>;
// The synthesizer of the module beside the program.
std::unique_ptr<SynthEngine> OpenSynthModule(const SynthSetup& setup);

class MidiSequencer {
public:
    enum class Mode { Playing, Stopped };

    explicit MidiSequencer(MidiPlayback piece, SynthOutput output = {}, SynthFactory factory = OpenSynthModule);
    // Returns within half a second of the end's beginning even when an output blocks (a
    // sound server that has stopped answering): the sequencer's thread is then left to end
    // by itself.
    ~MidiSequencer();
    // Begins the end without waiting for it (the destructor waits only what is left of its
    // half second): several sequencers ended together wait that half second once.
    void BeginEnd();
    MidiSequencer(const MidiSequencer&) = delete;
    MidiSequencer& operator=(const MidiSequencer&) = delete;

    // Starts (or resumes) playing; with a start tick it goes there first, with an end tick
    // it stops there. Before the sequencer is ready the request is kept and carried out then.
    void Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick);
    // Lets every note go, to end with its own release; the position stays.
    void Stop();
    // Blocks until the end of the piece has been heard (at once when it cannot sound), until
    // it waits for an audio output that does not open, or until the sequencer's thread has
    // been held for a second by its output (a sound server that has stopped answering): what
    // would be heard then is not known.
    void WaitUntilDone();

    Mode CurrentMode() const;
    bool Ready() const;
    std::uint32_t PositionTick() const;
    // Whether sound can reach an audio device (false while loading or when silent).
    bool Audible() const;

    struct Request {
        bool play = true;
        std::optional<std::uint32_t> from_tick;
        std::optional<std::uint32_t> to_tick;
    };
    // What the sequencer's thread shares with the callers; the thread holds it too, so that
    // it may outlive the sequencer.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;     // for the sequencer's thread: a request, or the end
        std::condition_variable changed;  // for the callers: what follows changed
        std::deque<Request> requests;
        // Whether the requests the thread has taken and not yet carried out end in a Play.
        std::optional<bool> taken_play;
        bool closing = false;
        bool loaded = false;   // the synthesizer made, or given up
        bool audible = false;  // made
        // As heard: the output holds what was rendered for up to half a second before it
        // plays it.
        bool playing = false;
        std::uint32_t position_tick = 0;
        // Meant to play, but no output opens (no sound server yet, or it went away): tried
        // again about once a second, the piece standing where it was heard.
        bool waiting_for_output = false;
        std::uint64_t published = 0;  // how many times the thread has published
        bool finished = false;        // the thread has let go of everything
    };

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::chrono::steady_clock::time_point end_by_{};  // set when the end begins
};

}  // namespace platform
