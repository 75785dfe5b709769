// FluidSynth behind the sequencer, built as a module of its own. FluidSynth and ALSA write
// their complaints to standard error by default; a user of the story must never see them,
// so both are routed away once.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <malloc.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/c_handle.h"
#include "platform/exception.h"
#include "platform/music/limiter.h"
#include "platform/music/soundfont_files.h"
#include "platform/music/synth_engine.h"

namespace platform {
namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, nullptr, nullptr);
        snd_lib_error_set_handler(QuietAlsa);
    });
}

// SDL's audio subsystem must be up before an SDL device opens, and stays up until that
// device is gone. Nothing else here uses SDL, so the last one out shuts SDL down whole,
// which also frees what SDL keeps beyond its subsystems.
class SdlAudio {
public:
    SdlAudio() = default;
    ~SdlAudio() {
        if (up_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (up_ && SDL_WasInit(0) == 0) SDL_Quit();
    }
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    // Brings the subsystem up, once.
    void Start() {
        if (up_) return;
        // SDL would otherwise take over SIGINT and SIGTERM, turning them into a quit event
        // nobody reads here: a Ctrl+C or kill then would be lost and the story go on.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            if (SDL_WasInit(0) == 0) SDL_Quit();
            throw Exception("SDL has no audio");
        }
        up_ = true;
    }

private:
    bool up_ = false;
};

std::vector<std::string> SystemSoundFonts(fluid_settings_t* settings) {
    std::vector<std::string> fonts = {"/usr/share/sounds/sf2/TimGM6mb.sf2"};
    char* configured = nullptr;
    if (fluid_settings_dupstr(settings, "synth.default-soundfont", &configured) == FLUID_OK && configured) {
        fonts.emplace_back(configured);
        fluid_free(configured);
    }
    for (const char* path : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/FluidR3_GM.sf3",
                             "/usr/share/sounds/sf3/MuseScore_General.sf3", "/usr/share/sounds/sf2/default-GM.sf2",
                             "/usr/share/sounds/sf3/default-GM.sf3"})
        fonts.emplace_back(path);
    return fonts;
}

// fluid_synth_sfload: set every channel to the new font's presets.
constexpr int kResetPresets = 1;
constexpr int kOn = 1;
constexpr int kOff = 0;

// Settings for a player that must keep sounding on a busy machine and cost little.
void Configure(fluid_settings_t* settings) {
    fluid_settings_setint(settings, "synth.lock-memory", kOff);
    // Only the samples of the instruments the piece selects are read, when it selects them,
    // instead of the whole SoundFont at load.
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", kOn);
    fluid_settings_setnum(settings, "synth.gain", kSynthGain);
    // For ALSA and SDL (PulseAudio has a stream of ours, below). Nothing here needs low
    // latency; FluidSynth's default 23 ms of buffering drops out whenever the machine is busy,
    // and every block costs the audio threads a wake-up. About 190 ms in two blocks a power of
    // two long (for SDL).
    fluid_settings_setint(settings, "audio.period-size", 4096);
    fluid_settings_setint(settings, "audio.periods", 2);
}

// How much music the sound server holds ahead of what is heard. FluidSynth's PulseAudio
// driver asks for one block (about 93 ms here), of which the server keeps two thirds; on a
// busy machine the thread of PulseAudio's client library that carries our blocks to the
// server waits its turn longer than that, and the server plays a gap. Half a second covers
// a wait five times as long; it only delays a stop, which the story never sends.
constexpr double kPulseBufferSeconds = 0.5;
// What the server must hold before it starts playing, or plays again after running dry: the
// blocks come much faster than they are played until the buffer is full, so this costs the
// start a few milliseconds, and covers the first notes, whose samples are read from the
// SoundFont as they are first played.
constexpr double kPulseStartSeconds = 0.25;
// Frames rendered at a time.
constexpr int kPulseBlockFrames = 2048;

// Fills a stereo block of `frames`.
using RenderFunction = void (*)(void* data, int frames, float* left, float* right);

// A thread of an output's own that renders blocks and hands them on interleaved, until the
// output goes or `write` fails.
class RenderThread {
public:
    using WriteFunction = std::function<bool(const std::vector<float>& interleaved)>;

    RenderThread(int frames, RenderFunction render, void* data, WriteFunction write)
        : thread_([this, frames, render, data, write = std::move(write)] {
              std::vector<float> left(frames), right(frames), both(2 * frames);
              while (running_) {
                  render(data, frames, left.data(), right.data());
                  for (int i = 0; i < frames; ++i) {
                      both[2 * i] = left[i];
                      both[2 * i + 1] = right[i];
                  }
                  if (!write(both)) break;
              }
          }) {}

    ~RenderThread() {
        running_ = false;
        thread_.join();
    }
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// A stream of our own to PulseAudio with a deeper buffer than FluidSynth's driver asks for.
class PulseOutput {
public:
    // Throws platform::Exception when the sound server takes no stream.
    PulseOutput(double rate, RenderFunction render, void* data)
        : stream_(OpenStream(rate)), thread_(kPulseBlockFrames, render, data, [this](const std::vector<float>& block) {
              int error = 0;
              return pa_simple_write(stream_.get(), block.data(), block.size() * sizeof(float), &error) >= 0;
          }) {}

private:
    using Stream = CHandle<pa_simple, pa_simple_free>;

    static Stream OpenStream(double rate) {
        const auto bytes = [](double frames) { return static_cast<std::uint32_t>(frames * 2 * sizeof(float)); };
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate), 2};
        const pa_buffer_attr buffer{static_cast<std::uint32_t>(-1), bytes(rate * kPulseBufferSeconds),
                                    bytes(rate * kPulseStartSeconds), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1)};
        int error = 0;
        Stream stream(pa_simple_new(nullptr, "balloonstory", PA_STREAM_PLAYBACK, nullptr, "music", &spec, nullptr,
                                    &buffer, &error));
        if (!stream) throw Exception("no PulseAudio stream");
        return stream;
    }

    Stream stream_;
    RenderThread thread_;  // last: it goes before the stream it writes to
};

// Frames written to a file at a time: about 23 ms.
constexpr int kFileBlockFrames = 1024;

// An output for the tests: what a sound card would be given, as raw 16-bit stereo, at the
// pace a sound card takes it, so that the music is heard as it is played.
class FileOutput {
public:
    // Throws platform::Exception when the file does not open.
    FileOutput(const std::string& name, double rate, RenderFunction render, void* data)
        : file_(OpenFile(name)),
          block_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(kFileBlockFrames / rate))),
          due_(std::chrono::steady_clock::now()),
          thread_(kFileBlockFrames, render, data, [this](const std::vector<float>& block) { return Write(block); }) {}

private:
    static void Close(FILE* file) { std::fclose(file); }
    using File = CHandle<FILE, Close>;

    static File OpenFile(const std::string& name) {
        File file(std::fopen(name.c_str(), "wb"));
        if (!file) throw Exception("the output file does not open");
        return file;
    }

    // Written in full as it is played, so that a reader sees what has been played so far.
    bool Write(const std::vector<float>& block) {
        std::vector<std::int16_t> samples(block.size());
        std::transform(block.begin(), block.end(), samples.begin(), [](float x) {
            return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        });
        const std::size_t written = std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), file_.get());
        const bool ok = written == samples.size() && std::fflush(file_.get()) == 0;
        due_ += block_;
        std::this_thread::sleep_until(due_);
        return ok;
    }

    File file_;
    const std::chrono::steady_clock::duration block_;
    std::chrono::steady_clock::time_point due_;
    RenderThread thread_;  // last: it goes before the file it writes to
};

// An audio device of SDL's, playing from the moment it opens until it goes.
class SdlDevice {
public:
    // Throws platform::Exception when SDL opens no device.
    explicit SdlDevice(const SDL_AudioSpec& wanted) {
        SDL_AudioSpec got{};
        id_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (id_ == 0) throw Exception("no SDL audio device");
        SDL_PauseAudioDevice(id_, 0);
    }
    ~SdlDevice() { SDL_CloseAudioDevice(id_); }
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;

private:
    SDL_AudioDeviceID id_ = 0;
};

using Settings = CHandle<fluid_settings_t, delete_fluid_settings>;
using Synth = CHandle<fluid_synth_t, delete_fluid_synth>;
using Player = CHandle<fluid_player_t, delete_fluid_player>;

Settings MakeSettings(int polyphony) {
    Settings settings(new_fluid_settings());
    if (!settings) throw Exception("FluidSynth has no settings");
    Configure(settings.get());
    fluid_settings_setint(settings.get(), "synth.polyphony", polyphony);
    return settings;
}

// A synthesizer that reads SoundFonts through our file callbacks.
Synth MakeSynth(fluid_settings_t* settings) {
    Synth synth(new_fluid_synth(settings));
    if (!synth) throw Exception("FluidSynth makes no synthesizer");
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (!loader) throw Exception("FluidSynth makes no SoundFont loader");
    InstallFileCallbacks(loader);
    // The synth takes the loader; FluidSynth tries the loader added last first.
    fluid_synth_add_sfloader(synth.get(), loader);
    return synth;
}

// The first font of the list that loads, seen with only the presets the piece can select;
// its registration must outlive the synthesizer, which may open the font until it goes.
std::unique_ptr<SoundFontViewRegistration> LoadSoundFont(fluid_synth_t* synth, const std::vector<std::string>& fonts,
                                                         const ProgramSet& programs,
                                                         const std::function<bool()>& cancelled) {
    for (const auto& font : fonts) {
        if (cancelled()) throw Exception("the music was cancelled");
        std::unique_ptr<SoundFontViewRegistration> name;
        try {
            name = std::make_unique<SoundFontViewRegistration>(font, programs);
        } catch (const Exception&) {
            continue;  // a font that cannot be opened (most of the system's are not there): the next one
        }
        if (fluid_synth_sfload(synth, name->name().c_str(), kResetPresets) != FLUID_FAILED) return name;
    }
    throw Exception("no SoundFont loads");
}

Player MakePlayer(fluid_synth_t* synth, const std::vector<std::uint8_t>& midi_file, handle_midi_tick_func_t on_tick,
                  void* data) {
    Player player(new_fluid_player(synth));
    if (!player || fluid_player_add_mem(player.get(), midi_file.data(), midi_file.size()) != FLUID_OK)
        throw Exception("FluidSynth refuses the piece");
    fluid_player_set_tick_callback(player.get(), on_tick, data);
    return player;
}

class FluidSynthEngine final : public SynthEngine {
public:
    // The synthesizer with its SoundFont and the piece, the output not yet open.
    explicit FluidSynthEngine(const SynthSetup& setup)
        : midi_file_(setup.midi_file), drivers_(setup.output.drivers), file_name_(setup.output.file_name) {
        // Made in the order of the members below and, should a step throw, undone in the
        // reverse one.
        std::unique_ptr<SoundFontViewRegistration> soundfont;
        Settings settings = MakeSettings(setup.polyphony);
        Synth synth = MakeSynth(settings.get());
        soundfont = LoadSoundFont(
            synth.get(), setup.output.soundfonts.empty() ? SystemSoundFonts(settings.get()) : setup.output.soundfonts,
            setup.programs, setup.cancelled);
        Player player = MakePlayer(synth.get(), setup.midi_file, &FluidSynthEngine::OnTick, this);

        soundfont_ = std::move(soundfont);
        settings_ = std::move(settings);
        synth_ = std::move(synth);
        player_ = std::move(player);
        // Reading the SoundFont builds FluidSynth's tables from a parsed copy of the whole file
        // that it frees at the end; that memory stays mapped in this thread's arena for the rest
        // of the story unless it is handed back now (about 1.6 MB of the program's peak).
        malloc_trim(0);
    }

    void OpenOutput() override {
        double rate = 0;
        fluid_settings_getnum(settings_.get(), "synth.sample-rate", &rate);
        limiter_ = std::make_unique<Limiter>(rate);
        for (const auto& name : drivers_) {
            try {
                OpenDriver(name, rate);
                return;
            } catch (const Exception&) {
                // FluidSynth does not fall back from one driver to the next: the list does.
            }
        }
        throw Exception("no audio output opens");
    }

    void CloseOutput() override {
        driver_.reset();
        sdl_device_.reset();
        pulse_.reset();
        file_.reset();
    }
    bool OutputOpen() const override { return driver_ || sdl_device_ || pulse_ || file_; }

    void Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick) override {
        stop_tick_ = to_tick ? static_cast<int>(*to_tick) : -1;
        if (from_tick) PlayFrom(static_cast<int>(*from_tick));
        fluid_player_play(player_.get());
    }

    void Stop() override {
        fluid_player_stop(player_.get());
        fluid_synth_all_notes_off(synth_.get(), -1);
    }

    bool Playing() const override {
        std::lock_guard lock(render_mutex_);
        return fluid_player_get_status(player_.get()) == FLUID_PLAYER_PLAYING;
    }
    bool Sounding() const override { return fluid_synth_get_active_voice_count(synth_.get()) > 0; }

    std::uint32_t PositionTick() const override {
        return static_cast<std::uint32_t>(std::max(0, fluid_player_get_current_tick(player_.get())));
    }

    void Join() override {
        while (Playing()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    // FluidSynth's player, sent back to a point, strikes again only the notes of tracks that
    // had gone past it: a track still at the point (the first note of a piece, while it
    // holds) would keep its notes silenced. A player that has begun is replaced by a new
    // one on the same piece, whose tracks all start from the beginning. The audio thread,
    // which runs the player, waits meanwhile.
    void PlayFrom(int tick) {
        std::lock_guard lock(render_mutex_);
        if (fluid_player_get_status(player_.get()) != FLUID_PLAYER_READY) {
            try {
                player_ = MakePlayer(synth_.get(), midi_file_, &FluidSynthEngine::OnTick, this);
                fluid_synth_all_sounds_off(synth_.get(), -1);
            } catch (const Exception&) {
                // No memory for another: the player seeks as it is.
            }
        }
        fluid_player_seek(player_.get(), tick);
    }

    static int OnTick(void* data, int tick) {
        auto* engine = static_cast<FluidSynthEngine*>(data);
        const int stop = engine->stop_tick_.load();
        if (stop >= 0 && tick >= stop) fluid_player_stop(engine->player_.get());
        return FLUID_OK;
    }

    // The synthesizer's next block, effects mixed in, through the limiter. On the audio thread.
    static int Render(void* data, int frames, int /*fx_count*/, float* /*fx*/[], int /*out_count*/, float* out[]) {
        auto* engine = static_cast<FluidSynthEngine*>(data);
        std::lock_guard lock(engine->render_mutex_);
        std::fill_n(out[0], frames, 0.0f);
        std::fill_n(out[1], frames, 0.0f);
        float* effects[] = {out[0], out[1], out[0], out[1]};  // reverb and chorus, left and right
        const int result = fluid_synth_process(engine->synth_.get(), frames, 4, effects, 2, out);
        engine->limiter_->Process(out[0], out[1], frames);
        return result;
    }

    static void RenderBlock(void* data, int frames, float* left, float* right) {
        float* out[] = {left, right};
        Render(data, frames, 0, nullptr, 2, out);
    }

    static void RenderForSdl(void* data, Uint8* stream, int bytes) {
        auto* engine = static_cast<FluidSynthEngine*>(data);
        auto* samples = reinterpret_cast<float*>(stream);
        const int frames = bytes / static_cast<int>(2 * sizeof(float));
        const int block = static_cast<int>(engine->sdl_left_.size());
        for (int done = 0; done < frames; done += block) {
            const int n = std::min(block, frames - done);
            float* out[] = {engine->sdl_left_.data(), engine->sdl_right_.data()};
            Render(engine, n, 0, nullptr, 2, out);
            for (int i = 0; i < n; ++i) {
                samples[2 * (done + i)] = out[0][i];
                samples[2 * (done + i) + 1] = out[1][i];
            }
        }
    }

    // Opens one output of the list; throws platform::Exception when it does not open.
    void OpenDriver(const std::string& name, double rate) {
        if (name == "sdl2") {
            OpenSdl(rate);
        } else if (name == "pulseaudio") {
            pulse_ = std::make_unique<PulseOutput>(rate, &FluidSynthEngine::RenderBlock, this);
        } else if (name == "file") {
            file_ = std::make_unique<FileOutput>(file_name_, rate, &FluidSynthEngine::RenderBlock, this);
        } else {
            fluid_settings_setstr(settings_.get(), "audio.driver", name.c_str());
            driver_.reset(new_fluid_audio_driver2(settings_.get(), &FluidSynthEngine::Render, this));
            if (!driver_) throw Exception("FluidSynth's " + name + " driver does not open");
        }
    }

    // FluidSynth's SDL2 driver renders without a callback of ours: SDL's device is opened here.
    void OpenSdl(double rate) {
        sdl_.Start();
        int period = 0;
        fluid_settings_getint(settings_.get(), "audio.period-size", &period);
        sdl_left_.assign(period, 0.0f);
        sdl_right_.assign(period, 0.0f);
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(rate);
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = static_cast<Uint16>(std::min(period, 32768));
        wanted.callback = &FluidSynthEngine::RenderForSdl;
        wanted.userdata = this;
        sdl_device_ = std::make_unique<SdlDevice>(wanted);
    }

    // Members are destroyed bottom-up: the outputs (which stop the audio thread), player,
    // synth, settings, the SoundFont's view (which the synth may open until it goes), then SDL.
    SdlAudio sdl_;
    std::unique_ptr<SoundFontViewRegistration> soundfont_;
    Settings settings_;
    Synth synth_;
    // Replaced while the audio thread waits on render_mutex_, which Join's thread takes too.
    Player player_;
    mutable std::mutex render_mutex_;
    // Used by the audio thread alone, while the output is open.
    std::unique_ptr<Limiter> limiter_;
    std::vector<float> sdl_left_, sdl_right_;
    CHandle<fluid_audio_driver_t, delete_fluid_audio_driver> driver_;
    std::unique_ptr<SdlDevice> sdl_device_;
    std::unique_ptr<PulseOutput> pulse_;
    std::unique_ptr<FileOutput> file_;
    std::atomic<int> stop_tick_{-1};
    const std::vector<std::uint8_t> midi_file_;
    std::vector<std::string> drivers_;
    std::string file_name_;
};

}  // namespace
}  // namespace platform

// Throws platform::Exception when no SoundFont loads, FluidSynth refuses the piece or the
// open is cancelled: see synth_engine.h for why it may leave the module.
extern "C" __attribute__((visibility("default"))) platform::SynthEngine* balloonstory_open_synth(
    const platform::SynthSetup& setup) {
    platform::SilenceLibraries();
    return new platform::FluidSynthEngine(setup);
}
