#include "platform/synth/leveler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/synth/limiter.h"

namespace platform {
namespace {

constexpr double kRate = 44100;

// A tone of `amplitude` at 220 Hz, `seconds` long, after `into`.
void AddTone(std::vector<float>& into, double amplitude, double seconds) {
    const std::size_t start = into.size();
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * kRate); ++i)
        into.push_back(static_cast<float>(amplitude * std::sin(double(start + i) * 2 * M_PI * 220 / kRate)));
}

// Both channels alike through the leveler and the limiter, as the engine has them, in blocks
// of an audio driver's odd size.
std::vector<float> LevelAndLimit(std::vector<float> samples) {
    std::vector<float> right = samples;
    Leveler leveler(kRate, Limiter::kCeiling * Leveler::kLeftToTheLimiter);
    Limiter limiter(kRate);
    constexpr std::size_t kBlock = 1000;
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
        const int count = static_cast<int>(std::min(kBlock, samples.size() - at));
        leveler.Process(&samples[at], &right[at], count);
        limiter.Process(&samples[at], &right[at], count);
    }
    return samples;
}

double Rms(const std::vector<float>& samples, double from, double to) {
    double sum = 0;
    const auto begin = static_cast<std::size_t>(from * kRate), end = static_cast<std::size_t>(to * kRate);
    for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

// Music below the ceiling, or only a little beyond it, leaves the leveler as it came.
TEST(Leveler, LeavesMusicWithinItsAllowanceBitForBit) {
    for (const double amplitude : {0.5, 0.94, 1.1}) {
        SCOPED_TRACE(amplitude);
        std::vector<float> left;
        AddTone(left, amplitude, 1);
        std::vector<float> right = left;
        const std::vector<float> before = left;
        Leveler leveler(kRate, Limiter::kCeiling * Leveler::kLeftToTheLimiter);
        leveler.Process(left.data(), right.data(), static_cast<int>(left.size()));
        EXPECT_EQ(left, before);
        EXPECT_EQ(right, before);
    }
}

// A piece far beyond full scale, loud and quiet in turn, keeps its rise and fall: after its
// first loud moment the whole is turned down, where the limiter alone would flatten every
// loud passage against the quiet ones (6 to 1 in, 1.9 to 1 out).
TEST(Leveler, KeepsTheShapeOfAPieceFarBeyondFullScale) {
    std::vector<float> piece;
    for (int i = 0; i < 4; ++i) {
        AddTone(piece, 3.0, 0.5);
        AddTone(piece, 0.5, 1.0);
    }
    const std::vector<float> out = LevelAndLimit(piece);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double loud = Rms(out, 1.5 * i + 0.1, 1.5 * i + 0.5), quiet = Rms(out, 1.5 * i + 0.6, 1.5 * i + 1.5);
        EXPECT_GT(loud / quiet, 4.5);
    }
    float peak = 0;
    for (const float x : out) peak = std::max(peak, std::fabs(x));
    EXPECT_LE(peak, Limiter::kCeiling);
}

}  // namespace
}  // namespace platform
