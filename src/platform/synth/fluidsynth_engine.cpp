// FluidSynth behind the sequencer, built as a module of its own. FluidSynth and ALSA write
// their complaints to standard error by default; a user of the story must never see them,
// so both are routed away once.
#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/c_handle.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/synth/channels.h"
#include "platform/synth/leveler.h"
#include "platform/synth/limiter.h"
#include "platform/synth/outputs.h"
#include "platform/synth/soundfont_choice.h"
#include "platform/synth/soundfont_files.h"
#include "platform/synth/synth_engine.h"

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

// FluidSynth's own default SoundFont: on Debian the desktop's General MIDI alternative.
std::string ConfiguredSoundFont(fluid_settings_t* settings) {
    char* configured = nullptr;
    if (fluid_settings_dupstr(settings, "synth.default-soundfont", &configured) != FLUID_OK || !configured) return {};
    std::string path = configured;
    fluid_free(configured);
    return path;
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
    fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
    // Only our render thread calls the synthesizer: its own lock would only cost time.
    fluid_settings_setint(settings, "synth.threadsafe-api", kOff);
}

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

// A SoundFont that is there but cannot be used gets one line on standard error, so that the
// person who chose it, or installed it, learns why the music sounds otherwise.
void TellNotUsed(const std::string& path, const std::string& reason) {
    std::error_code ignored;
    const std::filesystem::path full = std::filesystem::absolute(path, ignored);
    std::fprintf(stderr, "%s: SoundFont %s not used: %s\n", program_invocation_name,
                 (full.empty() ? std::filesystem::path(path) : full).c_str(), reason.c_str());
}

// The reason of SharedFile's "cannot read PATH: REASON".
std::string OpenFailure(const Exception& e) {
    const std::string& detail = e.detail();
    const auto colon = detail.rfind(": ");
    return colon == std::string::npos ? detail : detail.substr(colon + 2);
}

// The first font of the list that loads, seen with only the presets the piece can select;
// its registration must outlive the synthesizer, which may open the font until it goes.
// Only files whose chunks fit are offered: FluidSynth hands a file its own loader refuses to
// libinstpatch's, which prints a GLib "CRITICAL" line on standard error for anything that is
// not a DLS file either.
std::unique_ptr<SoundFontViewRegistration> LoadSoundFont(fluid_synth_t* synth,
                                                         const std::vector<SoundFontCandidate>& fonts,
                                                         const ProgramSet& programs, bool drums,
                                                         const std::function<bool()>& cancelled) {
    for (const auto& font : fonts) {
        if (cancelled()) throw Exception("the music was cancelled");
        std::error_code error;
        if (!font.chosen && !std::filesystem::exists(font.path, error)) continue;  // most are not installed
        try {
            try {
                SharedFile file(font.path);
                CheckSoundFontChunks(file);
            } catch (const Exception& e) {
                throw Exception(e.detail().empty() ? e.what() : OpenFailure(e));
            }
            auto name = std::make_unique<SoundFontViewRegistration>(font.path, programs, drums);
            if (fluid_synth_sfload(synth, name->name().c_str(), kResetPresets) == FLUID_FAILED)
                throw Exception("FluidSynth cannot read it");
            return name;
        } catch (const Exception& e) {
            TellNotUsed(font.path, e.what());
        } catch (const std::exception&) {
            TellNotUsed(font.path, "not enough memory for its presets");  // its view, or FluidSynth's tables
        }
    }
    throw Exception("no SoundFont loads");
}

// Held while an engine is made or ended.
std::mutex& Making() {
    static std::mutex making;
    return making;
}

class FluidSynthEngine final : public SynthEngine {
public:
    // The synthesizer with its SoundFont.
    explicit FluidSynthEngine(const SynthSetup& setup) : output_(setup.output), limiter_(kSampleRate) {
        // Made in the order of the members below and, should a step throw, undone in the
        // reverse one.
        Settings settings = MakeSettings(setup.polyphony);
        Synth synth = MakeSynth(settings.get());
        std::vector<SoundFontCandidate> fonts;
        for (const auto& path : setup.output.soundfonts) fonts.push_back({path, true});
        if (fonts.empty()) fonts = SoundFontOrder(ConfiguredSoundFont(settings.get()));
        std::unique_ptr<SoundFontViewRegistration> soundfont =
            LoadSoundFont(synth.get(), fonts, setup.programs, setup.drums, setup.cancelled);

        defaults_ = std::make_unique<ChannelDefaults>(synth.get());
        for (int channel = 0; channel < kPieceChannels; ++channel) KeepSamplesLoaded(synth.get(), channel);
        soundfont_ = std::move(soundfont);
        settings_ = std::move(settings);
        synth_ = std::move(synth);
        // Reading the SoundFont builds FluidSynth's tables from a parsed copy of the whole file
        // that it frees at the end; that memory stays mapped in this thread's arena for the rest
        // of the story unless it is handed back now (about 1.6 MB of the program's peak).
        malloc_trim(0);
    }

    // FluidSynth's synthesizers share a cache of the samples they load, which ending one
    // changes as making one does. It guards the cache with a lock of GLib's, which
    // ThreadSanitizer cannot see: an engine is ended under the lock it is made under.
    ~FluidSynthEngine() override {
        std::lock_guard lock(Making());
        defaults_.reset();
        synth_.reset();
        settings_.reset();
        soundfont_.reset();
    }
    FluidSynthEngine(const FluidSynthEngine&) = delete;
    FluidSynthEngine& operator=(const FluidSynthEngine&) = delete;

    void Send(std::span<const std::uint8_t> m) override {
        fluid_synth_t* synth = synth_.get();
        if (m.empty()) return;
        if (m[0] == 0xF0) {
            if (m.size() >= 2 && m.back() == 0xF7) {
                fluid_synth_sysex(synth, reinterpret_cast<const char*>(m.data() + 1), static_cast<int>(m.size() - 2),
                                  nullptr, nullptr, nullptr, 0);
                // A part made a drum part, or a system on, selects presets too.
                for (int channel = 0; channel < kPieceChannels; ++channel) KeepSamplesLoaded(synth, channel);
            }
            return;
        }
        const int channel = m[0] & 0x0F;
        const int a = m.size() > 1 ? m[1] : 0, b = m.size() > 2 ? m[2] : 0;
        switch (m[0] & 0xF0) {
            case 0x80:
                fluid_synth_noteoff(synth, channel, a);
                break;
            case 0x90:
                b > 0 ? fluid_synth_noteon(synth, channel, a, b) : fluid_synth_noteoff(synth, channel, a);
                break;
            case 0xA0:
                fluid_synth_key_pressure(synth, channel, a, b);
                break;
            case 0xB0:
                fluid_synth_cc(synth, channel, a, b);
                break;
            case 0xC0:
                fluid_synth_program_change(synth, channel, a);
                KeepSamplesLoaded(synth, channel);
                break;
            case 0xD0:
                fluid_synth_channel_pressure(synth, channel, a);
                break;
            case 0xE0:
                fluid_synth_pitch_bend(synth, channel, (b << 7) | a);
                break;
            default:
                break;
        }
    }

    void Reset() override { defaults_->Restore(synth_.get()); }

    void Render(float* interleaved, int frames) override {
        left_.resize(static_cast<std::size_t>(frames));
        right_.resize(static_cast<std::size_t>(frames));
        std::fill(left_.begin(), left_.end(), 0.0f);
        std::fill(right_.begin(), right_.end(), 0.0f);
        float* dry[] = {left_.data(), right_.data()};
        float* effects[] = {left_.data(), right_.data(), left_.data(), right_.data()};  // reverb and chorus
        fluid_synth_process(synth_.get(), frames, 4, effects, 2, dry);
        leveler_.Process(left_.data(), right_.data(), frames);
        limiter_.Process(left_.data(), right_.data(), frames);
        for (int i = 0; i < frames; ++i) {
            interleaved[2 * i] = left_[static_cast<std::size_t>(i)];
            interleaved[2 * i + 1] = right_[static_cast<std::size_t>(i)];
        }
    }

    bool Sounding() const override { return fluid_synth_get_active_voice_count(synth_.get()) > 0; }

    std::unique_ptr<AudioOutput> OpenOutput() override {
        for (const auto& name : output_.drivers) {
            try {
                if (name == "pulseaudio") return OpenPulseOutput();
                if (name == "alsa") return OpenAlsaOutput();
                if (name == "sdl2") return OpenSdlOutput();
                if (name == "file") return OpenFileOutput(output_.file_name);
            } catch (const std::exception&) {
                // This one does not open (or found no memory or thread to open): the next of the list.
            }
        }
        throw Exception("no audio output opens");
    }

private:
    // Members are destroyed bottom-up: synth, settings, then the SoundFont's view (which the
    // synth may open until it goes).
    SynthOutput output_;
    std::unique_ptr<SoundFontViewRegistration> soundfont_;
    Settings settings_;
    Synth synth_;
    std::unique_ptr<ChannelDefaults> defaults_;
    Leveler leveler_{kSampleRate, Limiter::kCeiling* Leveler::kLeftToTheLimiter};
    Limiter limiter_;
    std::vector<float> left_, right_;
};

}  // namespace
}  // namespace platform

// Throws platform::Exception when no SoundFont loads or the open is cancelled: see
// synth_engine.h for why it may leave the module.
extern "C" __attribute__((visibility("default"))) platform::SynthEngine* balloonstory_open_synth(
    const platform::SynthSetup& setup) {
    platform::SilenceLibraries();
    // FluidSynth fills its shared tables when its first synthesizer is made, with nothing to
    // keep a second one made meanwhile from using them half filled: two devices opened at
    // once make their engines one after the other.
    std::lock_guard lock(platform::Making());
    return new platform::FluidSynthEngine(setup);
}
