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
#include "platform/music/speaker.h"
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
using Clock = std::chrono::steady_clock;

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

// What the callers read of the music: as heard, not as rendered.
struct Heard {
    bool playing;
    std::uint32_t position_tick;
    bool waiting_for_output;
};

// The requests taken so far are carried out; with what they led to, once the music is there.
void Publish(Shared& shared, std::optional<Heard> heard) {
    std::lock_guard lock(shared.mutex);
    if (heard) {
        shared.playing = heard->playing;
        shared.position_tick = heard->position_tick;
        shared.waiting_for_output = heard->waiting_for_output;
    }
    shared.taken_play.reset();
    ++shared.published;
    shared.changed.notify_all();
}

// Plays the requests as they come, until the sequencer goes.
void Perform(Shared& shared, SynthEngine& engine, const MidiPlayback& piece) {
    PiecePlayer player(piece, engine);
    Speaker speaker(engine);
    std::vector<float> block(2 * kBlockFrames);
    for (;;) {
        std::deque<Request> requests;
        {
            std::unique_lock lock(shared.mutex);
            const auto asked = [&] { return shared.closing || !shared.requests.empty(); };
            if (!speaker.Open() && player.Playing())
                shared.wake.wait_until(lock, speaker.RetryAt(), asked);
            else if (!speaker.Open())
                shared.wake.wait(lock, asked);
            if (shared.closing) break;
            if (!shared.requests.empty()) shared.taken_play = shared.requests.back().play;
            requests.swap(shared.requests);
        }
        for (const Request& request : requests) {
            // A stop is heard at once, and so is a piece played from a point or again after
            // a stop: what the output holds goes. Stopped, the piece stands where it was heard.
            if (request.play) {
                if (request.from_tick || !player.Playing()) speaker.Flush(player);
                player.Play(request.from_tick, request.to_tick);
            } else if (speaker.Open()) {
                player.Rewind(speaker.Flush(player).piece_frame, false);
            } else {
                player.Stop();
            }
        }
        if (player.Playing() && !speaker.Open() && speaker.Due()) speaker.TryToOpen();
        if (speaker.Open()) speaker.Play(player, block);
        const HeardPosition::Heard heard = speaker.Heard(player);
        Publish(shared, Heard{heard.playing, player.TickAt(heard.piece_frame), !speaker.Open() && player.Playing()});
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
        engine =
            factory({std::move(output), VoicesFor(piece.most_notes_at_once), piece.programs, piece.drums, cancelled});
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
    Publish(*shared, std::nullopt);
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
    const auto done = [&s] {
        return s.finished || (s.loaded && s.requests.empty() && !s.taken_play && (!s.playing || s.waiting_for_output));
    };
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
