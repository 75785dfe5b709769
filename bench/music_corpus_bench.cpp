// Every MIDI file of a folder played by the real program, as a user would bring it: each in
// turn as the story's piece, under Xvfb and openbox, its sound recorded from a private
// PulseAudio server's null sink and set beside FluidSynth's own player rendering the same
// file with the same SoundFont. One line per file:
// - clipped: the share of samples at full scale, ours and FluidSynth's at its default gain 0.2;
// - for a file FluidSynth's player does not play, what the program's reader makes of it
//   (unwrapped, every status byte written out) rendered by FluidSynth stands for the file;
// - correlation: RMS envelopes in 20 ms frames, aligned to the sample, against FluidSynth at
//   our gain (platform::kSynthGain), over as much of the piece as was recorded, and against
//   FluidSynth at 0.2;
// - gaps: stretches of digital silence of 10 ms or more inside the music where FluidSynth's
//   rendering, aligned, sounds (the sound server ran out of our stream), and the longest;
// - start: when the music is first heard (a sample above -50 dBFS reaches the sound server),
//   after the window's first paint (its first XDamage report), less the silence before the
//   first sound in FluidSynth's rendering (a piece may begin with rests).
// A plain program: it prints, it asserts nothing.
// Usage: music_corpus_bench [--seconds S] [--busy N] [--runs R] [--keep DIR] [file or folder...]
//   (default: the corpus beside the project, ../shared/corpora/midi, when it is there;
//   --busy N runs N busy loops beside the program, --runs R plays each file R times,
//   --keep DIR keeps each recording and FluidSynth's rendering there, to listen to)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "midi_fixture.h"
#include "midi_meaning.h"
#include "platform/files.h"
#include "platform/music/midi_file.h"
#include "program.h"
#include "session.h"
#include "start_watch.h"

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr int kHop = kRate / 50;  // 20 ms
constexpr std::size_t kShortestGap = kRate / 100;
constexpr double kStartLimitSeconds = 6;

struct Options {
    double seconds = 20;
    int busy = 0;
    int runs = 1;
    std::optional<fs::path> keep;
    std::vector<fs::path> files;
};

std::vector<fs::path> MidiFiles(const fs::path& where) {
    if (!fs::is_directory(where)) return {where};
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(where)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() && (extension == ".mid" || extension == ".midi" || extension == ".rmi"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// FluidSynth's rendering, or nothing when its player refuses the file.
std::vector<std::int16_t> Reference(const fs::path& midi, const fs::path& wav, double gain) {
    try {
        return LoadSamples(RenderMidi(midi, wav, gain));
    } catch (const std::exception&) {
        return {};
    }
}

// FluidSynth's rendering of the piece the program's reader hands its player, for a file
// FluidSynth's own player cannot read as meant; nothing when the reader refuses it too.
std::vector<std::int16_t> MeaningReference(const fs::path& midi, const fs::path& wav, double gain) {
    try {
        const auto piece = platform::MidiPiece::Read(platform::ReadWholeFile(midi.string()));
        const fs::path meant = wav.parent_path() / "meant.mid";
        fixture::Write(meant, fixture::PlainFile(piece.playback));
        return LoadSamples(RenderMidi(meant, wav, gain));
    } catch (const std::exception&) {
        return {};
    }
}

bool Silent(const std::vector<std::int16_t>& samples) {
    return std::none_of(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) > 100; });
}

std::vector<float> Mono(const std::vector<std::int16_t>& stereo, std::size_t frames) {
    frames = std::min(frames, stereo.size() / 2);
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) mono[f] = (stereo[2 * f] + stereo[2 * f + 1]) / 65536.0f;
    return mono;
}

// Gaps in `heard` (stereo) where `reference` (stereo, `lag` frames earlier) has sound, in
// frames. FluidSynth dithers its 16-bit file, so the reference is never exactly silent;
// a rest in the music is, in both, below -40 dBFS.
std::vector<std::size_t> GapsInTheMusic(const std::vector<std::int16_t>& heard,
                                        const std::vector<std::int16_t>& reference, std::size_t lag) {
    std::vector<std::size_t> gaps;
    const std::size_t frames = heard.size() / 2;
    auto silent = [&](std::size_t f) { return heard[2 * f] == 0 && heard[2 * f + 1] == 0; };
    auto sounds = [&](std::size_t from, std::size_t to) {
        for (std::size_t f = from; f < to && 2 * f + 1 < reference.size(); ++f)
            if (std::abs(reference[2 * f]) > 300 || std::abs(reference[2 * f + 1]) > 300) return true;
        return false;
    };
    for (std::size_t f = 0; f < frames;) {
        if (!silent(f)) {
            ++f;
            continue;
        }
        std::size_t end = f;
        while (end < frames && silent(end)) ++end;
        // The reference is looked at away from the gap's edges, where a note's onset or
        // release may fall a little differently.
        const std::size_t margin = std::min<std::size_t>(kRate * 3 / 100, (end - f) / 4);
        if (end - f >= kShortestGap && f >= lag && end < frames && sounds(f - lag + margin, end - lag - margin))
            gaps.push_back(end - f);
        f = end;
    }
    return gaps;
}

// Where the first sound is, in frames; the end when there is none.
std::size_t FirstSound(const std::vector<std::int16_t>& stereo) {
    for (std::size_t i = 0; i < stereo.size(); ++i)
        if (std::abs(stereo[i]) > 100) return i / 2;
    return stereo.size() / 2;
}

void PlayOne(const Session& session, bench::StartWatch& watch, const fs::path& midi, const fs::path& label,
             const Options& options) {
    TempDir work;
    auto reference = Reference(midi, work.path() / "reference.wav", platform::kSynthGain);
    auto quiet_reference = Reference(midi, work.path() / "reference-quiet.wav", 0.2);
    const bool fluidsynth_silent = Silent(reference);
    if (fluidsynth_silent) {
        reference = MeaningReference(midi, work.path() / "reference.wav", platform::kSynthGain);
        quiet_reference = MeaningReference(midi, work.path() / "reference-quiet.wav", 0.2);
    }
    const double music_seconds = double(reference.size()) / 2 / kRate;
    const double seconds = std::min(options.seconds, std::max(music_seconds, 2.0) + kStartLimitSeconds);

    CopyTree(fs::path(SAMPLE_DIR), work.path() / "story");
    fs::copy_file(midi, work.path() / "story" / "[]" / "xlkfnjxlxr.mid", fs::copy_options::overwrite_existing);
    const fs::path capture = work.path() / "capture.wav";
    std::vector<std::int16_t> heard;
    std::optional<double> paint_to_sound_ms;
    {
        Recording recording(session, capture);
        const auto recording_started = std::chrono::steady_clock::now();
        watch.Reset();
        auto program = session.Launch(BALLOONSTORY_EXE, work.path() / "story");
        const auto times = watch.Wait(program->pid(), program->started(), 15s);
        std::this_thread::sleep_until(recording_started + std::chrono::duration<double>(seconds));
        recording.Stop();
        program->Stop();
        heard = LoadSamples(capture);
        if (times && times->painted_ms && FirstSound(heard) < heard.size() / 2) {
            const double sound_ms = 1000.0 * FirstSound(heard) / kRate;
            const double painted_ms =
                std::chrono::duration<double, std::milli>(program->started() - recording_started).count() +
                *times->painted_ms;
            const double rests_ms = 1000.0 * FirstSound(reference) / kRate;
            paint_to_sound_ms = sound_ms - rests_ms - painted_ms;
        }
    }

    if (options.keep) {
        fs::create_directories(*options.keep);
        const std::string name = label.parent_path().string() + "-" + label.stem().string();
        fs::copy_file(capture, *options.keep / (name + "-heard.wav"), fs::copy_options::overwrite_existing);
        if (fs::exists(work.path() / "reference.wav"))
            fs::copy_file(work.path() / "reference.wav", *options.keep / (name + "-fluidsynth.wav"),
                          fs::copy_options::overwrite_existing);
    }

    std::printf("%-58s", label.string().c_str());
    if (fluidsynth_silent && Silent(heard)) {
        std::printf(" silent, as with FluidSynth's player\n");
        return;
    }
    if (fluidsynth_silent) std::printf(" FluidSynth's player is silent; against what the file means:");
    std::printf(" clipped %7.4f%% (FluidSynth at 0.2: %7.4f%%)", 100 * ClippedShare(heard),
                100 * ClippedShare(quiet_reference));
    if (Silent(heard)) {
        std::printf(" silent here, FluidSynth plays it\n");
        return;
    }
    if (Silent(reference)) {
        std::printf(" FluidSynth is silent on it too\n");
        return;
    }
    // As much of the piece as the recording holds after the lag: a dense piece is loudest, and
    // most changed by the limiter, in places, so its first seconds alone say little.
    const auto heard_mono = Mono(heard, heard.size() / 2);
    const int latest = static_cast<int>(kStartLimitSeconds * kRate);
    const Alignment alignment = AlignSamples(Mono(reference, reference.size() / 2), heard_mono, kHop, latest);
    // Correlation does not see loudness: against FluidSynth's quieter rendering, which a
    // dense piece does not drive beyond full scale, it tells how much of the piece's shape
    // the limiter kept where the rendering at our gain was cut off.
    const double unclipped =
        AlignSamples(Mono(quiet_reference, quiet_reference.size() / 2), heard_mono, kHop, latest).correlation;
    const auto gaps = GapsInTheMusic(heard, reference, static_cast<std::size_t>(alignment.lag));
    const std::size_t extra = gaps.size();
    const std::size_t longest = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    std::printf(" correlation %.3f (at 0.2: %.3f) gaps %zu (longest %zu ms) start %.0f ms after the first paint\n",
                alignment.correlation, unclipped, extra, extra ? longest * 1000 / kRate : 0,
                paint_to_sound_ms.value_or(-1));
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            options.seconds = std::stod(argv[++i]);
        else if (arg == "--busy" && i + 1 < argc)
            options.busy = std::stoi(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            options.runs = std::stoi(argv[++i]);
        else if (arg == "--keep" && i + 1 < argc)
            options.keep = argv[++i];
        else
            for (const auto& file : MidiFiles(arg)) options.files.push_back(file);
    }
    if (argc == 1 || options.files.empty()) {
        const fs::path corpus = fs::path(PROJECT_DIR).parent_path() / "shared" / "corpora" / "midi";
        if (fs::is_directory(corpus)) options.files = MidiFiles(corpus);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (options.files.empty()) {
        std::printf("no MIDI files (the corpus ../shared/corpora/midi is not here)\n");
        return 0;
    }
    Session session;
    PulseServer pulse(session);
    bench::StartWatch watch(session.display());
    std::vector<std::unique_ptr<Child>> busy;
    for (int i = 0; i < options.busy; ++i)
        busy.push_back(
            std::make_unique<Child>(LaunchOptions{{"/bin/sh", "-c", "while :; do :; done"}, {}, {}, {}, {}}));
    std::printf("%d busy loops, up to %.0f s of each file\n", options.busy, options.seconds);
    for (const auto& file : options.files) {
        const fs::path label = file.parent_path().filename() / file.filename();
        for (int run = 0; run < options.runs; ++run) {
            try {
                PlayOne(session, watch, file, label, options);
            } catch (const std::exception& error) {
                std::printf("%-58s failed: %s\n", label.string().c_str(), error.what());
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
