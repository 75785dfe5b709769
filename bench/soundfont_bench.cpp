// What a SoundFont costs the music: the sample story played by the real program with each
// SoundFont named to it (BALLOONSTORY_SOUNDFONT), and by FluidSynth's own player
// (`fluidsynth -a pulseaudio`, its defaults but our gain) on the same SoundFont, side by
// side, run by run, under Xvfb and openbox with a private PulseAudio server. Per run:
// - start: when the music is first heard at the sound server (a sample above -50 dBFS in the
//   null sink's recording, taken in blocks of 5 ms), less the rests before the piece's first
//   sound; for the program after its window's first paint (its first XDamage report), for
//   FluidSynth's player (which has no window) after its start;
// - CPU in the first second after that moment (loading the SoundFont) and while playing
//   (from 3 s to the end of the run), in % of one core;
// - peak RSS (the kernel's high-water mark at the end of the run).
// Last, per SoundFont and player: the median of each. A plain program: it prints, it
// asserts nothing.
// Usage: soundfont_bench [--runs R] [--seconds S] [--against PROGRAM] [SoundFont...]
//   --against: another build of the program (its bin/balloonstory), run beside this one's
//   with the same SoundFont, as before and after a change.
//   SoundFonts (default: TimGM6mb, FluidR3_GM and FluidR3Mono_GM (sf3) where installed:
//   scripts/install-deps --bench installs them; R 5, S 12). Debian ships no compressed
//   FluidR3_GM; its sf3convert makes one (7 minutes here):
//   sf3convert -z /usr/share/sounds/sf2/FluidR3_GM.sf2 FluidR3_GM.sf3
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "gaps.h"
#include "median.h"
#include "process.h"
#include "session.h"
#include "start_watch.h"
#include "story_run.h"
#include "test_soundfont.h"

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

struct Options {
    int runs = 5;
    double seconds = 12;
    std::string against;
    std::vector<std::string> soundfonts;
};

struct Figures {
    std::vector<double> start_ms, load_cpu, playing_cpu, peak_mib;
};

// One run of `argv` (the program, or FluidSynth's player) in `dir`; `painted` tells whether
// its start counts from its first paint (the program) or from its launch.
void Run(const Session& session, bench::StartWatch& watch, const std::vector<std::string>& argv, const fs::path& dir,
         const std::vector<std::string>& env, bool painted, double rests_ms, const Options& options, Figures& figures) {
    // A fresh file: the recording's clock starts when its file first grows.
    const fs::path capture = dir / "capture.wav";
    fs::remove(capture);
    Recording recording(session, capture, 5ms);
    watch.Reset();
    auto child = session.Launch(argv[0], dir, env, std::vector<std::string>(argv.begin() + 1, argv.end()));
    auto from = child->started();
    if (painted) {
        const auto times = watch.Wait(child->pid(), child->started(), 15s);
        if (!times || !times->painted_ms) {
            std::printf(" no window drawn\n");
            return;
        }
        from += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(*times->painted_ms));
    }
    std::this_thread::sleep_until(from);
    const double cpu_from = CpuSeconds(child->pid());
    std::this_thread::sleep_until(from + 1s);
    const double cpu_loaded = CpuSeconds(child->pid());
    std::this_thread::sleep_until(from + 3s);
    const double cpu_playing = CpuSeconds(child->pid());
    const auto end = from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(options.seconds));
    std::this_thread::sleep_until(end);
    const double cpu_end = CpuSeconds(child->pid());
    recording.Stop();
    const ExitStatus status = child->Stop();

    const auto heard = LoadSamples(capture);
    const std::size_t first = FirstSound(heard);
    const double load = 100 * (cpu_loaded - cpu_from);
    const double playing = 100 * (cpu_end - cpu_playing) / (options.seconds - 3);
    const double peak = status.max_rss_kib / 1024.0;
    figures.load_cpu.push_back(load);
    figures.playing_cpu.push_back(playing);
    figures.peak_mib.push_back(peak);
    std::printf(" CPU first second %5.1f%%, playing %5.1f%%, peak RSS %6.1f MiB", load, playing, peak);
    if (first >= heard.size() / 2) {
        std::printf(", nothing heard\n");
        return;
    }
    const double sound_ms = 1000.0 * double(first) / kRate;
    const double from_ms = std::chrono::duration<double, std::milli>(from - recording.SampleZero()).count();
    figures.start_ms.push_back(sound_ms - rests_ms - from_ms);
    std::printf(", start %6.1f ms\n", figures.start_ms.back());
}

void Summary(const char* who, const std::string& font, const Figures& f) {
    auto median = [](std::vector<double> v) { return v.empty() ? -1.0 : bench::Median(v); };
    std::printf("%-10s %-45s start median %6.1f ms, CPU first second %5.1f%%, playing %5.1f%%, peak RSS %6.1f MiB\n",
                who, font.c_str(), median(f.start_ms), median(f.load_cpu), median(f.playing_cpu), median(f.peak_mib));
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            options.runs = std::stoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            options.seconds = std::max(4.0, std::stod(argv[++i]));
        else if (arg == "--against" && i + 1 < argc)
            options.against = argv[++i];
        else
            options.soundfonts.push_back(arg);
    }
    if (options.soundfonts.empty())
        for (const char* font : {test_support::kTestSoundFont, "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                 "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"})
            if (fs::exists(font)) options.soundfonts.push_back(font);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    Session session;
    PulseServer pulse(session);
    bench::StartWatch watch(session.display());
    TempDir work;
    const fs::path midi = PrepareStory(work.path());
    struct FontFigures {
        Figures program, against, fluidsynth;
    };
    std::vector<FontFigures> figures(options.soundfonts.size());
    for (std::size_t i = 0; i < options.soundfonts.size(); ++i) {
        const std::string& font = options.soundfonts[i];
        // The piece's rests before its first sound, as FluidSynth renders it with this font.
        const double rests_ms =
            1000.0 *
            double(
                FirstSound(LoadSamples(RenderMidi(midi, work.path() / "reference.wav", platform::kSynthGain, font)))) /
            kRate;
        std::printf("%s\n", font.c_str());
        for (int run = 0; run < options.runs; ++run) {
            std::printf("  balloonstory");
            Run(session, watch, {BALLOONSTORY_EXE}, work.path(), {test_support::SoundFontSetting(font)}, true, rests_ms,
                options, figures[i].program);
            if (!options.against.empty()) {
                std::printf("  against     ");
                Run(session, watch, {options.against}, work.path(), {test_support::SoundFontSetting(font)}, true,
                    rests_ms, options, figures[i].against);
            }
            std::printf("  fluidsynth  ");
            Run(session, watch,
                {"/usr/bin/fluidsynth", "-a", "pulseaudio", "-i", "-q", "-g", std::to_string(platform::kSynthGain),
                 "-r", std::to_string(kRate), font, midi.string()},
                work.path(), {}, false, rests_ms, options, figures[i].fluidsynth);
            std::fflush(stdout);
        }
    }
    for (std::size_t i = 0; i < options.soundfonts.size(); ++i) {
        Summary("balloonstory", options.soundfonts[i], figures[i].program);
        if (!options.against.empty()) Summary("against", options.soundfonts[i], figures[i].against);
        Summary("fluidsynth", options.soundfonts[i], figures[i].fluidsynth);
    }
}
