// The sequencer's thread and requests. The synthesizer is behind SynthEngine, in a module
// loaded on first use from the program's module folder (synth_module.h).
#include "platform/music/midi_sequencer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/first_paint.h"
#include "platform/music/piece_player.h"
#include "platform/music/synth_module.h"

namespace platform {
namespace {

// The sound server shows the music's stream by these properties: the desktop's sound
// settings give it the program's icon, and the role routes it as music. PulseAudio's simple
// API takes no properties; its client library adds these from the environment to every
// stream it makes. They are set on the thread that makes the sequencer, before the
// sequencer's own thread exists: that thread makes the stream while the UI thread starts the
// font system, which reads the environment, and changing the environment while another
// thread reads it is a data race. A value the user set stays.
void NameTheMusicStream() {
    setenv("PULSE_PROP_application.icon_name", "balloonstory", 0);
    setenv("PULSE_PROP_media.role", "music", 0);
}

// The longest the music waits for the window's first paint.
constexpr std::chrono::milliseconds kFirstPaintLimit{1000};
// Frames rendered and written at a time (46 ms): a request is taken between two blocks.
constexpr int kBlockFrames = 2048;
// How long the output stays after the last note has died away, for what the sound server
// still holds: an open output keeps the sound server's threads busy even in silence.
constexpr int kQuietFramesBeforeClosing = kSampleRate * 3 / 2;
// How long the sequencer waits for its thread to end.
constexpr std::chrono::milliseconds kEndWait{500};
// A thread that has published nothing for this long while it plays is held by its output:
// a block is written every 46 ms, and a busy machine delays that by far less.
constexpr std::chrono::milliseconds kHeld{1000};

// Every voice FluidSynth keeps ready costs memory and time, sounding or not. A note takes up
// to two voices of a General MIDI SoundFont (stereo samples), and released notes sound on
// while the next ones begin: four for each note the piece holds at once leave room for both.
constexpr std::uint32_t kVoicesPerNote = 4;
constexpr std::uint32_t kFewestVoices = 64;
constexpr std::uint32_t kMostVoices = 256;  // FluidSynth's own default

int VoicesFor(std::uint32_t notes_at_once) {
    return static_cast<int>(std::clamp(notes_at_once * kVoicesPerNote, kFewestVoices, kMostVoices));
}

using Shared = MidiSequencer::Shared;
using Request = MidiSequencer::Request;

// Requests not yet taken, cut to what they mean together, so that a batch of them costs the
// thread one catch-up pass at most: a play from a point brings every channel to the piece's
// state there, which undoes whatever came before it (a stop among it), and a stop silences,
// whatever was asked since the last point. What stays: the last play from a point (ending
// where the last request says), or a stop and then a play that goes on, or a stop alone.
void Collapse(std::deque<Request>& requests) {
    if (requests.size() < 2) return;
    const Request last = requests.back();
    const auto point = std::find_if(requests.rbegin(), requests.rend(), [](const Request& r) { return r.from_tick; });
    const bool stopped = std::any_of(requests.rbegin(), point, [](const Request& r) { return !r.play; });
    std::deque<Request> meant;
    if (point != requests.rend()) {
        meant.push_back({true, point->from_tick, last.play ? last.to_tick : point->to_tick});
        if (!last.play) meant.push_back(last);
    } else {
        if (stopped) meant.push_back({false, std::nullopt, std::nullopt});
        if (last.play) meant.push_back(last);
    }
    requests.swap(meant);
}

void Publish(Shared& shared, const PiecePlayer* player) {
    std::lock_guard lock(shared.mutex);
    if (player) {
        shared.playing = player->Playing();
        shared.position_tick = player->PositionTick();
    }
    shared.taken_play.reset();
    ++shared.published;
    shared.changed.notify_all();
}

// Plays the requests as they come, until the sequencer goes.
void Perform(Shared& shared, SynthEngine& engine, const MidiPlayback& piece) {
    PiecePlayer player(piece, engine);
    std::unique_ptr<AudioOutput> output;
    std::vector<float> block(2 * kBlockFrames);
    int quiet_frames = 0;
    for (;;) {
        std::deque<Request> requests;
        {
            std::unique_lock lock(shared.mutex);
            if (!output) shared.wake.wait(lock, [&] { return shared.closing || !shared.requests.empty(); });
            if (shared.closing) break;
            if (!shared.requests.empty()) shared.taken_play = shared.requests.back().play;
            requests.swap(shared.requests);
        }
        for (const Request& request : requests) {
            if (request.play)
                player.Play(request.from_tick, request.to_tick);
            else
                player.Stop();
        }
        if (player.Playing() && !output) {
            try {
                output = engine.OpenOutput();
                quiet_frames = 0;
            } catch (const std::exception&) {
                // No output now (no sound server yet, say, or no thread for its client): this
                // request plays nothing, and the next one tries again.
                player.Stop();
            }
        }
        if (output) {
            player.Render(block.data(), kBlockFrames);
            if (!output->Write(block.data(), kBlockFrames)) {
                output.reset();  // gone for good (the sound server ended): the next Play opens another
                player.Stop();
            } else if (player.Playing() || engine.Sounding()) {
                quiet_frames = 0;
            } else if ((quiet_frames += kBlockFrames) >= kQuietFramesBeforeClosing) {
                output.reset();
            }
        }
        Publish(shared, &player);
    }
    player.Stop();
}

void Run(std::shared_ptr<Shared> shared, MidiPlayback piece, SynthOutput output, SynthFactory factory) {
    WaitForFirstPaint(kFirstPaintLimit);
    std::unique_ptr<SynthEngine> engine;
    try {
        const auto cancelled = [&shared] {
            std::lock_guard lock(shared->mutex);
            return shared->closing;
        };
        if (cancelled()) throw Exception("the music was cancelled");
        engine = factory({std::move(output), VoicesFor(piece.most_notes_at_once), piece.programs, cancelled});
    } catch (const std::exception&) {
        // Where the music gives up: no module or SoundFont, no memory or thread for them, or
        // the sequencer is going. It stays silent.
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->loaded = true;
        shared->audible = engine != nullptr;
        if (!engine) shared->requests.clear();
        shared->taken_play.reset();
    }
    Publish(*shared, nullptr);
    try {
        if (engine) Perform(*shared, *engine, piece);
    } catch (const std::exception&) {
        // Memory the system did not give while playing: the music ends here, silent.
    }
    engine.reset();
    std::lock_guard lock(shared->mutex);
    // Nothing plays from now on, whatever was asked.
    shared->audible = shared->playing = false;
    shared->requests.clear();
    shared->finished = true;
    shared->changed.notify_all();
}

}  // namespace

std::unique_ptr<SynthEngine> OpenSynthModule(const SynthSetup& setup) {
    static const OpenSynthFunction open = [] {
        return reinterpret_cast<OpenSynthFunction>(dlsym(OpenFromModuleFolder(kSynthModule), kOpenSynthSymbol));
    }();
    if (!open) throw Exception("the synthesizer's module does not load");
    return std::unique_ptr<SynthEngine>(open(setup));
}

MidiSequencer::MidiSequencer(MidiPlayback piece, SynthOutput output, SynthFactory factory)
    : shared_(std::make_shared<Shared>()) {
    NameTheMusicStream();
    thread_ = std::thread(Run, shared_, std::move(piece), std::move(output), std::move(factory));
}

void MidiSequencer::BeginEnd() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closing) return;
    shared_->closing = true;
    shared_->wake.notify_all();
    end_by_ = std::chrono::steady_clock::now() + kEndWait;
}

MidiSequencer::~MidiSequencer() {
    BeginEnd();
    std::unique_lock lock(shared_->mutex);
    const bool finished = shared_->changed.wait_until(lock, end_by_, [this] { return shared_->finished; });
    lock.unlock();
    if (finished)
        thread_.join();
    else
        thread_.detach();  // blocked in an output: it holds all it uses, and ends when that returns
}

void MidiSequencer::Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->loaded && !shared_->audible) return;
    shared_->requests.push_back({true, from_tick, to_tick});
    Collapse(shared_->requests);
    shared_->wake.notify_all();
}

void MidiSequencer::Stop() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->loaded && !shared_->audible) return;
    shared_->requests.push_back({false, std::nullopt, std::nullopt});
    Collapse(shared_->requests);
    shared_->wake.notify_all();
}

void MidiSequencer::WaitUntilDone() {
    std::unique_lock lock(shared_->mutex);
    const Shared& s = *shared_;
    const auto done = [&s] { return s.finished || (s.loaded && s.requests.empty() && !s.taken_play && !s.playing); };
    for (;;) {
        const std::uint64_t published = s.published;
        if (shared_->changed.wait_for(lock, kHeld, done)) return;
        if (s.loaded && s.published == published) return;  // held by its output
    }
}

MidiSequencer::Mode MidiSequencer::CurrentMode() const {
    std::lock_guard lock(shared_->mutex);
    const Shared& s = *shared_;
    const bool playing = !s.requests.empty() ? s.requests.back().play : s.taken_play.value_or(s.playing);
    return playing ? Mode::Playing : Mode::Stopped;
}

bool MidiSequencer::Ready() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->loaded;
}

std::uint32_t MidiSequencer::PositionTick() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->position_tick;
}

bool MidiSequencer::Audible() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->audible;
}

}  // namespace platform
