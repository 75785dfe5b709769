#include "platform/synth/limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace platform {
namespace {

constexpr double kRate = 44100;

// A tone of `amplitude` at 440 Hz, `seconds` long.
std::vector<float> Tone(double amplitude, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(i * 2 * M_PI * 440 / kRate));
    return out;
}

std::vector<float> Then(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Both channels through one limiter, in blocks of an audio driver's odd size.
std::vector<float> Limit(std::vector<float> left, std::vector<float> right) {
    Limiter limiter(kRate);
    constexpr int kBlock = 1000;
    for (std::size_t at = 0; at < left.size(); at += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - at));
        limiter.Process(left.data() + at, right.data() + at, n);
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

std::vector<float> Limit(const std::vector<float>& mono) { return Limit(mono, mono); }

float Peak(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float peak = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

const std::size_t kDelay = static_cast<std::size_t>(kRate * Limiter::kLookAheadSeconds);

TEST(Limiter, LeavesMusicBelowItsCeilingAsItIs) {
    const auto tone = Tone(0.9, 0.5);
    const auto out = Limit(tone);
    for (std::size_t i = 0; i + kDelay < tone.size(); ++i) ASSERT_FLOAT_EQ(out[i + kDelay], tone[i]) << i;
}

TEST(Limiter, NothingLeavesAboveTheCeiling) {
    std::vector<float> clicks(static_cast<std::size_t>(kRate), 0.0f);
    for (std::size_t i = 0; i < clicks.size(); i += 3001) clicks[i] = i % 2 ? 20.0f : -7.0f;
    std::vector<float> noise(static_cast<std::size_t>(kRate));
    unsigned seed = 1;
    for (float& s : noise) s = ((seed = seed * 1103515245 + 12345) >> 16 & 0x7FFF) / 4096.0f - 4;
    const struct {
        const char* what;
        std::vector<float> left, right;
    } cases[] = {
        {"a tone twice full scale", Tone(2, 1), Tone(2, 1)},
        {"a loud tone on one channel", Tone(0.1, 1), Tone(6, 1)},
        {"single loud samples in silence", clicks, clicks},
        {"noise four times full scale", noise, noise},
        {"a quiet start, then loud", Then(Tone(0.2, 0.3), Tone(3, 0.5)), Then(Tone(0.2, 0.3), Tone(3, 0.5))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LE(Peak(Limit(c.left, c.right)), Limiter::kCeiling);
    }
}

// Cutting off what is beyond full scale flattens every loud wave (a tone three times full
// scale would stay at the ceiling for four fifths of the time); turning it down keeps its shape,
// a tone that only touches the ceiling at its crests (3% of the time within 0.1% of it).
TEST(Limiter, TurnsALoudPassageDownInsteadOfCuttingItOff) {
    const auto out = Limit(Tone(3, 1));
    std::size_t at_ceiling = 0;
    for (float s : out) at_ceiling += std::fabs(s) >= Limiter::kCeiling * 0.999f;
    EXPECT_LT(at_ceiling, out.size() / 25);
    EXPECT_GT(Peak(out, out.size() / 4, out.size() / 2), Limiter::kCeiling * 0.98f);  // turned down no further
}

TEST(Limiter, ComesBackToFullGainAfterALoudPassage) {
    const auto quiet = Tone(0.3, 2);
    const auto out = Limit(Then(Tone(4, 0.5), quiet));
    const std::size_t quiet_start = static_cast<std::size_t>(0.5 * kRate) + kDelay;
    // Soon after, the quiet part is heard, and a second later as loud as it is.
    EXPECT_GT(Peak(out, quiet_start + 4410, quiet_start + 8820), 0.3f * 0.5f);
    EXPECT_NEAR(Peak(out, quiet_start + 44100, quiet_start + 2 * 44100 - kDelay), 0.3f, 0.003f);
}

// On either channel, or both: a non-number beside a number must not pass as that number.
TEST(Limiter, SilencesWhatIsNoNumber) {
    const struct {
        const char* what;
        bool left, right;
    } cases[] = {{"both channels", true, true}, {"left only", true, false}, {"right only", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tone = Tone(0.5, 0.2);
        auto left = tone, right = tone;
        for (auto* channel : {c.left ? &left : nullptr, c.right ? &right : nullptr}) {
            if (!channel) continue;
            (*channel)[100] = std::numeric_limits<float>::quiet_NaN();
            (*channel)[200] = std::numeric_limits<float>::infinity();
            (*channel)[300] = -std::numeric_limits<float>::infinity();
        }
        const auto out = Limit(left, right);
        for (float s : out) ASSERT_TRUE(std::isfinite(s));
        const std::size_t right_at = tone.size();
        for (std::size_t at : {100u, 200u, 300u}) {
            EXPECT_EQ(out[at + kDelay], 0.0f) << at;
            EXPECT_EQ(out[right_at + at + kDelay], 0.0f) << at;
        }
        EXPECT_NEAR(Peak(out, 1000 + kDelay, right_at), 0.5f, 0.001f);  // the rest untouched
    }
}

}  // namespace
}  // namespace platform
