// FluidSynth behind the sequencer, built as a module of its own. FluidSynth and ALSA write
// their complaints to standard error by default; a user of the story must never see them,
// so both are routed away once.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <malloc.h>
#include <pulse/simple.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/c_handle.h"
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

// SDL's audio subsystem must be up before FluidSynth's SDL driver opens, and stays up
// until that driver is gone. Nothing else here uses SDL, so the last one out shuts SDL down
// whole, which also frees what SDL keeps beyond its subsystems.
struct SdlAudio {
    bool up = false;
    bool Start() {
        // SDL would otherwise take over SIGINT and SIGTERM, turning them into a quit event
        // nobody reads here: a Ctrl+C or kill then would be lost and the story go on.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!up && SDL_WasInit(0) == 0) SDL_Quit();
        return up;
    }
    ~SdlAudio() {
        if (up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (up && SDL_WasInit(0) == 0) SDL_Quit();
    }
    SdlAudio() = default;
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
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

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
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
    // FluidSynth's own default gain (0.2) leaves General MIDI pieces far quieter than other
    // players. A dense piece goes beyond full scale at this gain: the limiter takes it back.
    fluid_settings_setnum(settings, "synth.gain", 0.8);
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

// A stream of our own to PulseAudio with a deeper buffer than FluidSynth's driver asks for,
// written by a thread of its own. `render` fills a stereo block.
class PulseOutput {
public:
    using RenderFunction = void (*)(void* data, int frames, float* left, float* right);

    static std::unique_ptr<PulseOutput> Open(double rate, RenderFunction render, void* data) {
        const auto bytes = [](double frames) { return static_cast<std::uint32_t>(frames * 2 * sizeof(float)); };
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate), 2};
        const pa_buffer_attr buffer{static_cast<std::uint32_t>(-1), bytes(rate * kPulseBufferSeconds),
                                    bytes(rate * kPulseStartSeconds), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1)};
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "balloonstory", PA_STREAM_PLAYBACK, nullptr, "music", &spec, nullptr,
                                          &buffer, &error);
        if (!stream) return nullptr;
        return std::unique_ptr<PulseOutput>(new PulseOutput(stream, render, data));
    }

    ~PulseOutput() {
        running_ = false;
        thread_.join();
    }
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

private:
    PulseOutput(pa_simple* stream, RenderFunction render, void* data) : stream_(stream) {
        thread_ = std::thread([this, render, data] {
            std::vector<float> left(kPulseBlockFrames), right(kPulseBlockFrames), both(2 * kPulseBlockFrames);
            while (running_) {
                render(data, kPulseBlockFrames, left.data(), right.data());
                for (int i = 0; i < kPulseBlockFrames; ++i) {
                    both[2 * i] = left[i];
                    both[2 * i + 1] = right[i];
                }
                int error = 0;
                if (pa_simple_write(stream_.get(), both.data(), both.size() * sizeof(float), &error) < 0) break;
            }
        });
    }

    CHandle<pa_simple, pa_simple_free> stream_;
    std::atomic<bool> running_{true};
    std::thread thread_;  // last: it goes before the stream it writes to
};

// An audio device of SDL's, open while `id` is not 0.
struct SdlDevice {
    SDL_AudioDeviceID id = 0;
    void Close() {
        if (id != 0) SDL_CloseAudioDevice(id);
        id = 0;
    }
    ~SdlDevice() { Close(); }
    SdlDevice() = default;
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;
};

class FluidSynthEngine final : public SynthEngine {
public:
    // Members are destroyed bottom-up: SDL's device and FluidSynth's driver (which stop the
    // audio thread), player, synth, settings, the SoundFont's view (which the synth may open
    // until it goes), then SDL.
    SdlAudio sdl;
    std::unique_ptr<SoundFontViewRegistration> soundfont_name;
    CHandle<fluid_settings_t, delete_fluid_settings> settings;
    CHandle<fluid_synth_t, delete_fluid_synth> synth;
    CHandle<fluid_player_t, delete_fluid_player> player;
    // Used by the audio thread alone, while the output is open.
    std::unique_ptr<Limiter> limiter;
    std::vector<float> sdl_left, sdl_right;
    CHandle<fluid_audio_driver_t, delete_fluid_audio_driver> driver;
    SdlDevice sdl_device;
    std::unique_ptr<PulseOutput> pulse;
    std::atomic<int> stop_tick{-1};
    std::vector<std::string> drivers;
    std::string file_name;

    static int OnTick(void* data, int tick) {
        auto* engine = static_cast<FluidSynthEngine*>(data);
        const int stop = engine->stop_tick.load();
        if (stop >= 0 && tick >= stop) fluid_player_stop(engine->player.get());
        return FLUID_OK;
    }

    bool MakeSynth(int polyphony) {
        settings.reset(new_fluid_settings());
        if (!settings) return false;
        Configure(settings.get());
        fluid_settings_setint(settings.get(), "synth.polyphony", polyphony);
        synth.reset(new_fluid_synth(settings.get()));
        if (!synth) return false;
        // The synth takes the loader; FluidSynth tries the loader added last first.
        fluid_sfloader_t* loader = new_fluid_defsfloader(settings.get());
        if (!loader) return false;
        InstallFileCallbacks(loader);
        fluid_synth_add_sfloader(synth.get(), loader);
        return true;
    }

    // The first font of the list that loads, seen with only the presets the piece can select.
    bool LoadSoundFont(const std::vector<std::string>& fonts, const std::optional<ProgramSet>& programs,
                       const std::function<bool()>& cancelled) {
        for (const auto& font : fonts) {
            if (cancelled()) return false;
            if (!IsFile(font)) continue;
            auto name = std::make_unique<SoundFontViewRegistration>(font, programs);
            if (fluid_synth_sfload(synth.get(), name->name().c_str(), kResetPresets) != FLUID_FAILED) {
                soundfont_name = std::move(name);
                return true;
            }
        }
        return false;
    }

    bool MakePlayer(const std::vector<std::uint8_t>& midi_file) {
        player.reset(new_fluid_player(synth.get()));
        if (!player || fluid_player_add_mem(player.get(), midi_file.data(), midi_file.size()) != FLUID_OK) return false;
        fluid_player_set_tick_callback(player.get(), &FluidSynthEngine::OnTick, this);
        return true;
    }

    // The synthesizer's next block, effects mixed in, through the limiter. On the audio thread.
    static int Render(void* data, int frames, int /*fx_count*/, float* /*fx*/[], int /*out_count*/, float* out[]) {
        auto* engine = static_cast<FluidSynthEngine*>(data);
        std::fill_n(out[0], frames, 0.0f);
        std::fill_n(out[1], frames, 0.0f);
        float* effects[] = {out[0], out[1], out[0], out[1]};  // reverb and chorus, left and right
        const int result = fluid_synth_process(engine->synth.get(), frames, 4, effects, 2, out);
        engine->limiter->Process(out[0], out[1], frames);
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
        const int block = static_cast<int>(engine->sdl_left.size());
        for (int done = 0; done < frames; done += block) {
            const int n = std::min(block, frames - done);
            float* out[] = {engine->sdl_left.data(), engine->sdl_right.data()};
            Render(engine, n, 0, nullptr, 2, out);
            for (int i = 0; i < n; ++i) {
                samples[2 * (done + i)] = out[0][i];
                samples[2 * (done + i) + 1] = out[1][i];
            }
        }
    }

    // FluidSynth's SDL2 driver renders without a callback of ours: SDL's device is opened here.
    bool OpenSdl() {
        if (!sdl.up && !sdl.Start()) return false;
        int period = 0;
        double rate = 0;
        fluid_settings_getint(settings.get(), "audio.period-size", &period);
        fluid_settings_getnum(settings.get(), "synth.sample-rate", &rate);
        sdl_left.assign(period, 0.0f);
        sdl_right.assign(period, 0.0f);
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(rate);
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = static_cast<Uint16>(std::min(period, 32768));
        wanted.callback = &FluidSynthEngine::RenderForSdl;
        wanted.userdata = this;
        SDL_AudioSpec got{};
        sdl_device.id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (sdl_device.id == 0) return false;
        SDL_PauseAudioDevice(sdl_device.id, 0);
        return true;
    }

    bool OpenOutput() override {
        double rate = 0;
        fluid_settings_getnum(settings.get(), "synth.sample-rate", &rate);
        limiter = std::make_unique<Limiter>(rate);
        if (!file_name.empty()) fluid_settings_setstr(settings.get(), "audio.file.name", file_name.c_str());
        for (const auto& name : drivers) {
            if (name == "sdl2") {
                if (OpenSdl()) return true;
                continue;
            }
            if (name == "pulseaudio") {
                pulse = PulseOutput::Open(rate, &FluidSynthEngine::RenderBlock, this);
                if (pulse) return true;
                continue;
            }
            fluid_settings_setstr(settings.get(), "audio.driver", name.c_str());
            // FluidSynth's file driver, for the tests, takes no callback: it writes what the
            // synthesizer renders, without the limiter.
            driver.reset(name == "file" ? new_fluid_audio_driver(settings.get(), synth.get())
                                        : new_fluid_audio_driver2(settings.get(), &FluidSynthEngine::Render, this));
            if (driver) return true;
        }
        return false;
    }

    void CloseOutput() override {
        driver.reset();
        sdl_device.Close();
        pulse.reset();
    }
    bool OutputOpen() const override { return driver != nullptr || sdl_device.id != 0 || pulse != nullptr; }

    void Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick) override {
        stop_tick = to_tick ? static_cast<int>(*to_tick) : -1;
        if (from_tick) fluid_player_seek(player.get(), static_cast<int>(*from_tick));
        fluid_player_play(player.get());
    }

    void Stop() override {
        fluid_player_stop(player.get());
        fluid_synth_all_notes_off(synth.get(), -1);
    }

    bool Playing() const override { return fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING; }
    bool Sounding() const override { return fluid_synth_get_active_voice_count(synth.get()) > 0; }

    std::uint32_t PositionTick() const override {
        return static_cast<std::uint32_t>(std::max(0, fluid_player_get_current_tick(player.get())));
    }

    void Join() override { fluid_player_join(player.get()); }
};

}  // namespace
}  // namespace platform

extern "C" __attribute__((visibility("default"))) platform::SynthEngine* balloonstory_open_synth(
    const platform::SynthSetup& setup) {
    using namespace platform;
    SilenceLibraries();
    auto engine = std::make_unique<FluidSynthEngine>();
    engine->drivers = setup.output.drivers;
    engine->file_name = setup.output.file_name;
    if (!engine->MakeSynth(setup.polyphony)) return nullptr;
    const auto fonts =
        setup.output.soundfonts.empty() ? SystemSoundFonts(engine->settings.get()) : setup.output.soundfonts;
    if (!engine->LoadSoundFont(fonts, setup.programs, setup.cancelled) || !engine->MakePlayer(setup.midi_file))
        return nullptr;
    // Reading the SoundFont builds FluidSynth's tables from a parsed copy of the whole file that
    // it frees at the end; that memory stays mapped in this thread's arena for the rest of the
    // story unless it is handed back now (about 1.6 MB of the program's peak).
    malloc_trim(0);
    return engine.release();
}
