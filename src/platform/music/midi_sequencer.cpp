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
#include "platform/music/heard_position.h"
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
// How soon an output that did not open, or failed, is tried again (Speaker::BackOff). A try
// that fails costs 20 to 100 ms of one core (SDL's the most), so at most every 750 ms: the
// music is back within a second of its sound server's return, and a machine without one
// pays a few percent of a core while a piece is meant to play.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLastRetry{750};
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

// The audio output while a piece is meant to play: opened when it is to sound, closed once it
// has been quiet a while, tried again while it does not open or has failed (a sound server
// not up yet, or gone), and what it holds unheard (HeardPosition).
class Speaker {
public:
    explicit Speaker(SynthEngine& engine) : engine_(engine) {}

    bool Open() const { return output_ != nullptr; }
    // Whether it is time to try again for an output that did not open or failed.
    bool Due() const { return Clock::now() >= retry_at_; }
    Clock::time_point RetryAt() const { return retry_at_; }

    void TryToOpen() {
        try {
            output_ = engine_.OpenOutput();
            quiet_frames_ = 0;
        } catch (const std::exception&) {
            // No output now (no sound server yet, say, or no thread for its client): tried
            // again later.
            BackOff();
        }
    }

    // Renders the next block and writes it. False when the output failed: it is gone, and
    // the piece stands where it was heard.
    bool Play(PiecePlayer& player, std::vector<float>& block) {
        const HeardPosition::Heard before{player.Frame(), player.Playing()};
        player.Render(block.data(), kBlockFrames);
        if (!output_->Write(block.data(), kBlockFrames)) {
            const HeardPosition::Heard at = heard_.At(latency_, before);
            Close();
            player.Rewind(at.piece_frame, at.playing);
            BackOff();
            return false;
        }
        retry_after_ = Clock::duration::zero();
        heard_.Written(kBlockFrames, before.piece_frame, static_cast<int>(player.Frame() - before.piece_frame));
        // Unknown (the server going away, say): nothing counted as heard since the last answer.
        const int latency = output_->Latency();
        latency_ = latency >= 0 ? latency : latency_ + kBlockFrames;
        if (player.Playing() || engine_.Sounding())
            quiet_frames_ = 0;
        else if ((quiet_frames_ += kBlockFrames) >= kQuietFramesBeforeClosing)
            Close();
        return true;
    }

    // Drops what the output holds and has not played: what comes next is heard at once.
    // The piece's frame and state that were being heard are returned.
    HeardPosition::Heard Flush(const PiecePlayer& player) {
        const HeardPosition::Heard at = Heard(player);
        if (output_) {
            output_->Flush();
            heard_.Forget();
            latency_ = 0;
        }
        return at;
    }

    HeardPosition::Heard Heard(const PiecePlayer& player) {
        return heard_.At(latency_, {player.Frame(), player.Playing()});
    }

private:
    void Close() {
        output_.reset();
        heard_.Forget();
        latency_ = 0;
    }
    // At once after the first failure, then after a quarter and half a second, then every
    // kLastRetry: a server that restarts is soon back, and one that is not there costs
    // little to wait for.
    void BackOff() {
        retry_at_ = Clock::now() + retry_after_;
        retry_after_ = std::clamp(2 * retry_after_, Clock::duration(kFirstRetry), Clock::duration(kLastRetry));
    }

    SynthEngine& engine_;
    std::unique_ptr<AudioOutput> output_;
    HeardPosition heard_;
    int latency_ = 0;  // as the output told it after the last write
    int quiet_frames_ = 0;
    Clock::time_point retry_at_;
    Clock::duration retry_after_ = Clock::duration::zero();
};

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
