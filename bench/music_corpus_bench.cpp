// Every MIDI file of a folder played by the real program, as a user would bring it: each in
// turn as the story's piece, under Xvfb and openbox, its sound recorded from a private
// PulseAudio server's null sink and set beside FluidSynth's own player rendering the same
// file with the same SoundFont. Per file, first how far FluidSynth's player itself is from
// the file's exact time (its clock moves in whole milliseconds, rounds to the nearest tick
// and starts again at each tempo event, so a piece with many tempo changes runs ahead of
// the file), then a line per run of each program:
// - clipped: the share of samples at full scale, ours and FluidSynth's at its default gain 0.2;
// - correlation: RMS envelopes in 20 ms frames, aligned to the sample, against FluidSynth's
//   player at our gain (platform::kSynthGain), over as much of the piece as was recorded;
//   against its player at 0.2; and against the exact time: what the program's reader makes
//   of the file (unwrapped, every status byte written out, the tempo map applied) written
//   with one tempo and ticks of 7.8 us, rendered by FluidSynth's player at our gain; and
//   against FluidSynth alone, handed each message between two renders at its frame as the
//   program's sequencer does (FluidSynth's player hands them over on its own clock, whole
//   milliseconds, and a message one 64-frame block later already changes how loud the voices
//   sounding together come out: offline_render). For a file FluidSynth's player does not
//   play, the exact time stands for the file in the first column;
// - gaps: stretches of digital silence of 10 ms or more inside the music where FluidSynth's
//   rendering, aligned, sounds (the sound server ran out of our stream), and the longest;
// - start: when the music is first heard (a sample above -50 dBFS reaches the sound server),
//   after the window's first paint (its first XDamage report), less the silence before the
//   first sound in FluidSynth's rendering (a piece may begin with rests). The recording's
//   clock starts at its first sample (Recording::SampleZero), taken in blocks of 5 ms: until
//   December 2026 it started when the file held 16 KB, two of parec's 50 ms blocks later,
//   which added a steady 100-115 ms to every start (scripts/monitor-start: a pacat launched
//   at the first paint would have shown 110 ms, and shows 5-10 ms now).
// Last, per program: the median start, the lowest correlations, the most clipped, the gaps.
// A plain program: it prints, it asserts nothing.
// Usage: music_corpus_bench [--seconds S] [--busy N] [--runs R] [--keep DIR] [--against PROGRAM]
//                           [file or folder...]
//   (default: the corpus beside the project, ../shared/corpora/midi, when it is there;
//   --busy N runs N busy loops beside the program, --runs R plays each file R times,
//   --keep DIR keeps each recording and FluidSynth's renderings there, to listen to,
//   --against PROGRAM plays each file also with another build of the program, run by run)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "fluidsynth_alone.h"
#include "gaps.h"
#include "median.h"
#include "midi_files.h"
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
constexpr double kStartLimitSeconds = 6;

struct Options {
    double seconds = 20;
    int busy = 0;
    int runs = 1;
    std::optional<fs::path> keep;
    std::optional<fs::path> against;
    std::vector<fs::path> files;
};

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

// FluidSynth's renderings of one file: its own player's at our gain and at its default; the
// file's exact time (what the reader makes of it, written with one tempo and fine ticks,
// which FluidSynth's player keeps to within a block); and FluidSynth alone, handed each
// message between two renders at its frame, as the program's sequencer hands them.
struct References {
    std::vector<std::int16_t> player, player_quiet, exact, exact_quiet, alone;
    bool player_silent = false;
    // What a line is held to: the player's rendering where it sounds, else the exact one.
    const std::vector<std::int16_t>& Main() const { return player_silent ? exact : player; }
    const std::vector<std::int16_t>& Quiet() const { return player_silent ? exact_quiet : player_quiet; }
};

References Prepare(const fs::path& midi, const fs::path& dir, double seconds) {
    References refs;
    refs.player = Reference(midi, dir / "player.wav", platform::kSynthGain);
    refs.player_quiet = Reference(midi, dir / "player-quiet.wav", 0.2);
    refs.exact = MeaningReference(midi, dir / "exact.wav", platform::kSynthGain);
    refs.exact_quiet = MeaningReference(midi, dir / "exact-quiet.wav", 0.2);
    refs.player_silent = Silent(refs.player);
    try {
        refs.alone = RenderAlone(platform::MidiPiece::Read(platform::ReadWholeFile(midi.string())).playback, seconds);
    } catch (const std::exception&) {
        // The reader refuses the file: nothing to hand FluidSynth.
    }
    return refs;
}

double Correlation(const std::vector<std::int16_t>& reference, const std::vector<float>& heard_mono) {
    if (Silent(reference)) return -1;
    const int latest = static_cast<int>(kStartLimitSeconds * kRate);
    return AlignSamples(Mono(reference), heard_mono, kHop, latest).correlation;
}

// Two renderings by FluidSynth, either of which may lead: its player's clock runs ahead of
// the file or behind it.
double Likeness(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    if (Silent(a) || Silent(b)) return -1;
    return EitherWayCorrelation(a, b, kHop, static_cast<int>(kStartLimitSeconds * kRate));
}

// What one program made of one file, for the summary.
struct Heard {
    std::optional<double> start_ms;
    double against_player = -1, against_exact = -1, against_alone = -1;
    std::size_t gaps = 0;
    double clipped = 0;
};

struct Contender {
    std::string name;
    fs::path program;
    std::vector<double> starts = {};
    double lowest_against_player = 2, lowest_against_exact = 2, lowest_against_alone = 2, most_clipped = 0;
    std::size_t gaps = 0;
};

Heard Hear(const Session& session, bench::StartWatch& watch, const fs::path& program_path, const fs::path& midi,
           const References& refs, const Options& options, const std::string& keep_name) {
    TempDir work;
    const auto& reference = refs.Main();
    const double music_seconds = double(reference.size()) / 2 / kRate;
    const double seconds = std::min(options.seconds, std::max(music_seconds, 2.0) + kStartLimitSeconds);
    CopyTree(fs::path(SAMPLE_DIR), work.path() / "story");
    fs::copy_file(midi, work.path() / "story" / "[]" / "xlkfnjxlxr.mid", fs::copy_options::overwrite_existing);
    const fs::path capture = work.path() / "capture.wav";
    std::vector<std::int16_t> heard;
    Heard result;
    {
        // Blocks of 5 ms keep the recording's clock within 5 ms of the sound server's.
        Recording recording(session, capture, 5ms);
        watch.Reset();
        auto program = session.Launch(program_path, work.path() / "story");
        const auto times = watch.Wait(program->pid(), program->started(), 15s);
        std::this_thread::sleep_until(recording.SampleZero() + std::chrono::duration<double>(seconds));
        recording.Stop();
        program->Stop();
        heard = LoadSamples(capture);
        if (times && times->painted_ms && FirstSound(heard) < heard.size() / 2 && !Silent(reference)) {
            const double sound_ms = 1000.0 * FirstSound(heard) / kRate;
            const double painted_ms =
                std::chrono::duration<double, std::milli>(program->started() - recording.SampleZero()).count() +
                *times->painted_ms;
            const double rests_ms = 1000.0 * FirstSound(reference) / kRate;
            result.start_ms = sound_ms - rests_ms - painted_ms;
        }
    }
    if (options.keep) {
        fs::create_directories(*options.keep);
        fs::copy_file(capture, *options.keep / (keep_name + "-heard.wav"), fs::copy_options::overwrite_existing);
    }
    result.clipped = ClippedShare(heard);
    std::printf(" clipped %7.4f%% (FluidSynth at 0.2: %7.4f%%)", 100 * result.clipped,
                100 * ClippedShare(refs.Quiet()));
    if (Silent(heard)) {
        std::printf(Silent(reference) ? " silent, as FluidSynth is\n" : " silent here, FluidSynth plays it\n");
        return result;
    }
    if (Silent(reference)) {
        std::printf(" FluidSynth is silent on it\n");
        return result;
    }
    // As much of the piece as the recording holds after the lag: a dense piece is loudest, and
    // most changed by the limiter, in places, so its first seconds alone say little.
    const auto heard_mono = Mono(heard);
    const int latest = static_cast<int>(kStartLimitSeconds * kRate);
    const Alignment alignment = AlignSamples(Mono(reference), heard_mono, kHop, latest);
    if (!refs.player_silent) result.against_player = alignment.correlation;
    result.against_exact = Correlation(refs.exact, heard_mono);
    result.against_alone = Correlation(refs.alone, heard_mono);
    // Correlation does not see loudness: against FluidSynth's quieter rendering, which a
    // dense piece does not drive beyond full scale, it tells how much of the piece's shape
    // the limiter kept where the rendering at our gain was cut off.
    const double unclipped = Correlation(refs.Quiet(), heard_mono);
    const auto gaps = GapsInTheMusic(heard, reference, static_cast<std::size_t>(alignment.lag));
    result.gaps = gaps.size();
    std::size_t longest = 0;
    for (const Gap& gap : gaps) longest = std::max(longest, gap.frames);
    std::printf(
        " correlation %.3f (at 0.2: %.3f; exact time: %.3f; FluidSynth alone: %.3f) gaps %zu (longest %zu ms) start "
        "%.0f ms after the first paint\n",
        alignment.correlation, unclipped, result.against_exact, result.against_alone, result.gaps,
        longest * 1000 / kRate, result.start_ms.value_or(-1));
    return result;
}

// Each file's renderings by FluidSynth once, then each contender in turn, run by run.
void PlayOne(const Session& session, bench::StartWatch& watch, const fs::path& midi, const fs::path& label,
             const Options& options, std::vector<Contender>& contenders) {
    TempDir work;
    const References refs = Prepare(midi, work.path(), options.seconds + kStartLimitSeconds);
    const std::string name = label.parent_path().string() + "-" + label.stem().string();
    if (options.keep) {
        fs::create_directories(*options.keep);
        for (const char* rendering : {"player", "exact"})
            if (fs::exists(work.path() / (std::string(rendering) + ".wav")))
                fs::copy_file(work.path() / (std::string(rendering) + ".wav"),
                              *options.keep / (name + "-fluidsynth-" + rendering + ".wav"),
                              fs::copy_options::overwrite_existing);
    }
    std::printf("%s\n", label.string().c_str());
    if (refs.player_silent)
        std::printf("  FluidSynth's player is silent on it; held to the file's exact time\n");
    else if (!Silent(refs.exact))
        std::printf("  FluidSynth's player against the file's exact time: %.3f, against FluidSynth alone: %.3f\n",
                    Likeness(refs.exact, refs.player), Likeness(refs.alone, refs.player));
    for (int run = 0; run < options.runs; ++run) {
        for (Contender& who : contenders) {
            std::printf("  %-28s", who.name.c_str());
            const Heard heard = Hear(session, watch, who.program, midi, refs, options, name + "-" + who.name);
            if (heard.start_ms) who.starts.push_back(*heard.start_ms);
            if (heard.against_player >= 0)
                who.lowest_against_player = std::min(who.lowest_against_player, heard.against_player);
            if (heard.against_exact >= 0)
                who.lowest_against_exact = std::min(who.lowest_against_exact, heard.against_exact);
            if (heard.against_alone >= 0)
                who.lowest_against_alone = std::min(who.lowest_against_alone, heard.against_alone);
            who.most_clipped = std::max(who.most_clipped, heard.clipped);
            who.gaps += heard.gaps;
            std::fflush(stdout);
        }
    }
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
        else if (arg == "--against" && i + 1 < argc)
            options.against = argv[++i];
        else
            for (const auto& file : bench::MidiFiles(arg)) options.files.push_back(file);
    }
    if (argc == 1 || options.files.empty()) {
        const fs::path corpus = fs::path(PROJECT_DIR).parent_path() / "shared" / "corpora" / "midi";
        if (fs::is_directory(corpus)) options.files = bench::MidiFiles(corpus);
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
    std::vector<Contender> contenders = {{"balloonstory", BALLOONSTORY_EXE}};
    if (options.against) contenders.push_back({options.against->string(), *options.against});
    for (const auto& file : options.files) {
        const fs::path label = file.parent_path().filename() / file.filename();
        try {
            PlayOne(session, watch, file, label, options, contenders);
        } catch (const std::exception& error) {
            std::printf("%-58s failed: %s\n", label.string().c_str(), error.what());
        }
        std::fflush(stdout);
    }
    for (const Contender& who : contenders) {
        std::printf(
            "%s: start after the first paint median %.0f ms (min %.0f, max %.0f, n=%zu); lowest correlation "
            "%.3f against FluidSynth's player, %.3f against the exact time, %.3f against FluidSynth alone; most "
            "clipped %.4f%%; %zu gaps\n",
            who.name.c_str(), bench::Median(who.starts),
            who.starts.empty() ? 0 : *std::min_element(who.starts.begin(), who.starts.end()),
            who.starts.empty() ? 0 : *std::max_element(who.starts.begin(), who.starts.end()), who.starts.size(),
            who.lowest_against_player, who.lowest_against_exact, who.lowest_against_alone, 100 * who.most_clipped,
            who.gaps);
    }
    return 0;
}
