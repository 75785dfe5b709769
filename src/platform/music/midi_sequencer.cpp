// The sequencer's thread and requests. FluidSynth itself is behind SynthEngine, in a module
// loaded on first use, found through the program's run path (lib/balloonstory/).
#include "platform/music/midi_sequencer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/c_handle.h"
#include "platform/exception.h"
#include "platform/first_paint.h"

namespace platform {
namespace {

// The longest the music waits for the window's first paint.
constexpr std::chrono::milliseconds kFirstPaintLimit{1000};
// How often the sequencer's thread looks whether the piece has ended, while the audio
// output is open, and how long the output stays after the last note, for the reverberation
// and for what the sound server still holds.
constexpr std::chrono::milliseconds kEndCheck{500};
constexpr int kQuietChecksBeforeClosing = 3;

// Every voice FluidSynth keeps ready costs memory and time, sounding or not. A note takes up
// to two voices of a General MIDI SoundFont (stereo samples), and released notes sound on
// while the next ones begin: four for each note the piece holds at once leave room for both.
constexpr std::uint32_t kVoicesPerNote = 4;
constexpr std::uint32_t kFewestVoices = 64;
constexpr std::uint32_t kMostVoices = 256;  // FluidSynth's own default

int VoicesFor(std::uint32_t notes_at_once) {
    return static_cast<int>(std::clamp(notes_at_once * kVoicesPerNote, kFewestVoices, kMostVoices));
}

constexpr int kModuleFlags = RTLD_NOW | RTLD_LOCAL;

// dlopen searches the run path of whoever calls it, and under AddressSanitizer that is the
// sanitizer's own library, whose run path is empty. So the program's search path (its run
// path among it, $ORIGIN expanded) is walked here and the module opened by its full path.
void* OpenFromProgramSearchPath(const char* name) {
    void* program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (program && dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
        CHandle<Dl_serinfo, free> info(static_cast<Dl_serinfo*>(malloc(size.dls_size)));
        if (info) {
            *info = size;
            if (dlinfo(program, RTLD_DI_SERINFO, info.get()) == 0) {
                for (unsigned i = 0; i < info->dls_cnt; ++i) {
                    const std::string path = std::string(info->dls_serpath[i].dls_name) + "/" + name;
                    if (void* module = dlopen(path.c_str(), kModuleFlags)) return module;
                }
            }
        }
    }
    return dlopen(name, kModuleFlags);
}

// The module's entry point, looked for once.
OpenSynthFunction SynthModule() {
    static const OpenSynthFunction open = [] {
        void* module = OpenFromProgramSearchPath(kSynthModule);
        return module ? reinterpret_cast<OpenSynthFunction>(dlsym(module, kOpenSynthSymbol)) : nullptr;
    }();
    if (!open) throw Exception("the synthesizer's module does not load");
    return open;
}

}  // namespace

MidiSequencer::MidiSequencer(MidiPlayback piece, SynthOutput output) {
    thread_ = std::thread(&MidiSequencer::Run, this, std::move(piece), std::move(output));
}

MidiSequencer::~MidiSequencer() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        wake_.notify_all();
    }
    thread_.join();
    engine_.reset();
}

void MidiSequencer::Run(MidiPlayback piece, SynthOutput output) {
    WaitForFirstPaint(kFirstPaintLimit);
    std::unique_ptr<SynthEngine> engine;
    try {
        engine = Load(std::move(piece), std::move(output));
    } catch (const Exception&) {
        // Where the music gives up: no module, SoundFont or output, or the sequencer is
        // going. It stays silent.
        GiveUp();
        return;
    }
    std::unique_lock lock(mutex_);
    if (cancelled_) {
        lock.unlock();
        GiveUp();
        return;  // the engine goes down here, on this thread
    }
    engine_ = std::move(engine);
    output_open_ = true;
    done_loading_ = true;
    if (pending_) Start(*pending_);
    pending_.reset();
    loaded_.notify_all();
    KeepOutput(lock);
}

std::unique_ptr<SynthEngine> MidiSequencer::Load(MidiPlayback piece, SynthOutput output) {
    auto cancelled = [this] {
        std::lock_guard lock(mutex_);
        return cancelled_;
    };
    const OpenSynthFunction open = SynthModule();
    if (cancelled()) throw Exception("the music was cancelled");
    const SynthSetup setup{std::move(piece.file), std::move(output), VoicesFor(piece.most_notes_at_once),
                           piece.programs, cancelled};
    std::unique_ptr<SynthEngine> engine(open(setup));
    if (cancelled()) throw Exception("the music was cancelled");
    engine->OpenOutput();
    return engine;
}

// An open output keeps FluidSynth's and the sound server's threads busy even in silence: it
// goes once nothing plays and the last notes have died away, and a later Play opens it again.
void MidiSequencer::KeepOutput(std::unique_lock<std::mutex>& lock) {
    int quiet_checks = 0;
    while (!cancelled_) {
        if (pending_ && !output_open_) {
            lock.unlock();
            try {
                engine_->OpenOutput();
            } catch (const Exception&) {
                // No output now (the sound server gone, say): this request plays nothing,
                // and the next one tries again.
            }
            lock.lock();
            output_open_ = engine_->OutputOpen();
            if (pending_ && output_open_) Start(*pending_);
            pending_.reset();
            loaded_.notify_all();
        } else if (output_open_ && quiet_checks < kQuietChecksBeforeClosing) {
            quiet_checks = engine_->Playing() || engine_->Sounding() ? 0 : quiet_checks + 1;
            wake_.wait_for(lock, kEndCheck);
        } else {
            engine_->CloseOutput();
            output_open_ = false;
            quiet_checks = 0;
            wake_.wait(lock, [this] { return cancelled_ || pending_; });
        }
    }
}

void MidiSequencer::GiveUp() {
    std::lock_guard lock(mutex_);
    done_loading_ = true;
    pending_.reset();
    loaded_.notify_all();
}

// Called with the mutex held and the engine present.
void MidiSequencer::Start(const Request& request) { engine_->Play(request.from_tick, request.to_tick); }

void MidiSequencer::Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick) {
    std::lock_guard lock(mutex_);
    if (output_open_) {
        Start({from_tick, to_tick});
    } else if (!done_loading_ || engine_) {
        pending_ = Request{from_tick, to_tick};
        wake_.notify_all();
    }
}

void MidiSequencer::Stop() {
    std::lock_guard lock(mutex_);
    pending_.reset();
    if (engine_) engine_->Stop();
}

void MidiSequencer::WaitUntilDone() {
    std::unique_lock lock(mutex_);
    loaded_.wait(lock, [this] { return done_loading_ && !pending_; });
    if (!engine_ || !engine_->Playing()) return;
    SynthEngine* engine = engine_.get();
    lock.unlock();  // the engine lives until the destructor, which this thread would have to call
    engine->Join();
}

MidiSequencer::Mode MidiSequencer::CurrentMode() const {
    std::lock_guard lock(mutex_);
    if (pending_) return Mode::Playing;
    if (engine_ && engine_->Playing()) return Mode::Playing;
    return Mode::Stopped;
}

bool MidiSequencer::Ready() const {
    std::lock_guard lock(mutex_);
    return done_loading_;
}

std::uint32_t MidiSequencer::PositionTick() const {
    std::lock_guard lock(mutex_);
    return engine_ ? engine_->PositionTick() : 0;
}

bool MidiSequencer::Audible() const {
    std::lock_guard lock(mutex_);
    return engine_ != nullptr;
}

}  // namespace platform
