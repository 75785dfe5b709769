// Keeps the synthesizer's output below full scale. A General MIDI piece with many loud
// voices at once adds up to more than the output can carry, and what is beyond full scale
// would be cut off, which is heard as distortion; the limiter turns such passages down for
// a moment instead. Music that stays below its ceiling passes unchanged, only later by the
// look-ahead. Header only: the synthesizer's module and the tests both use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace platform {

class Limiter {
public:
    // The loudest a sample leaves: half a decibel below full scale.
    static constexpr float kCeiling = 0.95f;
    // Far enough ahead that the gain glides down over a millisecond and a half rather than
    // jumping, which would click.
    static constexpr double kLookAheadSeconds = 0.0015;
    // Back up to full gain over about a fifth of a second: quick enough not to leave a quiet
    // passage turned down, slow enough not to follow the waveform itself.
    static constexpr double kReleaseSeconds = 0.2;

    // Other times than the program's are for limiter_bench, which weighs them.
    explicit Limiter(double sample_rate, double look_ahead_seconds = kLookAheadSeconds,
                     double release_seconds = kReleaseSeconds)
        : ahead_(std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate * look_ahead_seconds)), Frame{}),
          // Within the look-ahead the gain comes to within a quarter percent of what a peak needs.
          attack_(static_cast<float>(1 - std::exp(-6.0 / static_cast<double>(ahead_.size())))),
          release_(static_cast<float>(1 - std::exp(-1 / (sample_rate * release_seconds)))) {}

    // Limits a stereo block in place, `frames` samples of each channel.
    void Process(float* left, float* right, int frames) {
        for (int i = 0; i < frames; ++i) {
            Frame in{left[i], right[i], 1};
            // Both channels are asked: std::max of a number and a NaN can give the number.
            const float peak = std::max(std::fabs(in.left), std::fabs(in.right));
            if (!std::isfinite(in.left) || !std::isfinite(in.right)) {
                in = Frame{};  // a fault upstream: silence, not noise
            } else if (peak > kCeiling) {
                in.gain_needed = kCeiling / peak;
            }
            const Frame out = ahead_[next_];
            ahead_[next_] = in;
            next_ = (next_ + 1) % ahead_.size();

            float target = 1;
            for (const Frame& frame : ahead_) target = std::min(target, frame.gain_needed);
            gain_ += (target - gain_) * (target < gain_ ? attack_ : release_);
            const float gain = std::min(gain_, out.gain_needed);
            left[i] = std::clamp(out.left * gain, -kCeiling, kCeiling);
            right[i] = std::clamp(out.right * gain, -kCeiling, kCeiling);
        }
    }

private:
    struct Frame {
        float left = 0, right = 0, gain_needed = 1;
    };
    std::vector<Frame> ahead_;  // the look-ahead, as a ring
    std::size_t next_ = 0;
    float gain_ = 1;
    float attack_;
    float release_;
};

}  // namespace platform
