// The limiter's two times weighed, offline, without a sound server. A dense piece at the
// program's gain goes beyond full scale, and the limiter turns it down for a moment; how
// much of the piece's shape that keeps is what the music corpus bench reports as likeness.
// A shorter release gives the loud passages back sooner, so more of the shape is kept, but
// between two peaks of a low tone the gain then rises and falls again with the wave itself,
// which is heard as distortion; a longer look-ahead turns the gain down sooner before a peak.
// For each setting (the program's first), per file: the likeness of the limited rendering
// to FluidSynth's own rendering cut off at full scale (what the music corpus bench holds
// the program to) and to its rendering at FluidSynth's default gain of 0.2, which is not cut
// off; then the distortion of a sine held at twice full scale, at the worst of six low
// frequencies: what is left when the best-fitting sine is taken away, against the whole.
// The settings with a leveler put it before the limiter, as the engine does.
// A plain program: it prints, it asserts nothing.
// Usage: limiter_bench [file or folder...]  (default: the MIDI corpus beside the project)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio.h"
#include "fluidsynth_alone.h"
#include "midi_files.h"
#include "platform/files.h"
#include "platform/music/midi_file.h"
#include "platform/synth/leveler.h"
#include "platform/synth/limiter.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 20;

struct Setting {
    double look_ahead, release;
    // The leveler before the limiter, when its attack is not 0.
    double level_attack = 0, level_release = 0;
    float level_over = 1;  // how far beyond the ceiling the leveler leaves to the limiter
};

const Setting kSettings[] = {
    {platform::Limiter::kLookAheadSeconds, platform::Limiter::kReleaseSeconds},
    {0.0015, 0.1},
    {0.0015, 0.05},
    {0.0015, 0.02},
    {0.003, 0.2},
    {0.003, 0.05},
    {0.0015, 0.4},
    // The leveler before it, as the program has them, then other times and allowances.
    {platform::Limiter::kLookAheadSeconds, platform::Limiter::kReleaseSeconds, platform::Leveler::kAttackSeconds,
     platform::Leveler::kReleaseSeconds, platform::Leveler::kLeftToTheLimiter},
    {0.0015, 0.2, 0.05, 30, 1},
    {0.0015, 0.2, 0.3, 30, 1},
    {0.0015, 0.2, 0.05, 30, 1.41f},
    {0.0015, 0.2, 0.3, 30, 1.41f},
};

std::string Name(const Setting& s) {
    char name[64];
    std::snprintf(name, sizeof name, "look-ahead %.1f ms, release %3.0f ms", s.look_ahead * 1000, s.release * 1000);
    if (s.level_attack == 0) return name;
    char leveler[64];
    std::snprintf(leveler, sizeof leveler, "leveler %.2f s/%.0f s/%.2f, ", s.level_attack, s.level_release,
                  double(s.level_over));
    return leveler + std::string(name);
}

// Interleaved stereo through the limiter, in the blocks the engine renders.
std::vector<float> Limited(const std::vector<float>& stereo, const Setting& s) {
    std::vector<float> left(stereo.size() / 2), right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = stereo[2 * i];
        right[i] = stereo[2 * i + 1];
    }
    platform::Limiter limiter(kRate, s.look_ahead, s.release);
    platform::Leveler leveler(kRate, platform::Limiter::kCeiling * s.level_over, std::max(s.level_attack, 1e-3),
                              s.level_release);
    constexpr std::size_t kBlock = 512;
    for (std::size_t at = 0; at < left.size(); at += kBlock) {
        const int count = static_cast<int>(std::min(kBlock, left.size() - at));
        if (s.level_attack > 0) leveler.Process(&left[at], &right[at], count);
        limiter.Process(&left[at], &right[at], count);
    }
    std::vector<float> out(stereo.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

// The distortion, in dB, of a sine of `hz` held at twice full scale, over its second second.
double SineDistortionDb(const Setting& s, double hz) {
    const std::size_t n = 2 * kRate;
    std::vector<float> stereo(2 * n);
    const double step = 2 * std::numbers::pi * hz / kRate;
    for (std::size_t i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = static_cast<float>(2 * std::sin(step * i));
    const auto out = Limited(stereo, s);
    double ss = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = n / 2; i < n; ++i) {
        ss += std::sin(step * i) * std::sin(step * i);
        cc += std::cos(step * i) * std::cos(step * i);
        ys += out[2 * i] * std::sin(step * i);
        yc += out[2 * i] * std::cos(step * i);
    }
    double rest = 0, whole = 0;
    for (std::size_t i = n / 2; i < n; ++i) {
        const double fit = ys / ss * std::sin(step * i) + yc / cc * std::cos(step * i);
        rest += (out[2 * i] - fit) * (out[2 * i] - fit);
        whole += out[2 * i] * out[2 * i];
    }
    return 10 * std::log10(rest / whole);
}

double Likeness(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& ours) {
    return AlignSamples(Mono(reference), Mono(ours), kRate / 50, kRate / 20).correlation;
}

std::vector<fs::path> MidiFiles(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i)
        for (const auto& file : bench::MidiFiles(argv[i])) files.push_back(file);
    return argc > 1 ? files : bench::MidiFiles(fs::path(PROJECT_DIR).parent_path() / "shared" / "corpora" / "midi");
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("distortion of a sine at twice full scale, worst of 30-220 Hz:\n");
    for (const Setting& s : kSettings) {
        double worst = -200;
        for (double hz : {30.0, 41.0, 55.0, 82.0, 110.0, 220.0}) worst = std::max(worst, SineDistortionDb(s, hz));
        std::printf("  %-36s %6.1f dB\n", Name(s).c_str(), worst);
    }
    for (const fs::path& file : MidiFiles(argc, argv)) {
        std::vector<float> rendered;
        try {
            rendered =
                RenderAloneFloat(platform::MidiPiece::Read(platform::ReadWholeFile(file.string())).playback, kSeconds);
        } catch (const std::exception& e) {
            std::printf("%s: not read (%s)\n", file.filename().c_str(), e.what());
            continue;
        }
        float peak = 0;
        for (float x : rendered) peak = std::max(peak, std::fabs(x));
        std::printf("%s: peak %.1f dB of full scale%s\n", file.filename().c_str(), 20 * std::log10(peak),
                    peak > platform::Limiter::kCeiling ? "" : ", the limiter leaves it as it is");
        if (peak <= platform::Limiter::kCeiling) continue;
        const auto cut_off = SixteenBits(rendered);
        std::vector<float> quieter(rendered);
        for (float& x : quieter) x *= static_cast<float>(0.2 / platform::kSynthGain);
        const auto at_default_gain = SixteenBits(quieter);
        for (const Setting& s : kSettings) {
            const auto ours = SixteenBits(Limited(rendered, s));
            std::printf("  %-36s likeness %.4f to the rendering cut off, %.4f to it at gain 0.2\n", Name(s).c_str(),
                        Likeness(cut_off, ours), Likeness(at_default_gain, ours));
        }
    }
}
