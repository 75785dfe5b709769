// Turns a loud piece down as a whole, slowly, before the limiter after it has to. The limiter
// alone takes every passage beyond full scale back within a millisecond and a half and gives
// the gain back within a fifth of a second: on a piece that goes far beyond full scale again
// and again, that is heard as pumping, its loud passages flattened against the quiet ones.
// The leveler comes down over 50 ms to what the loudest sample so far needs and rises back
// only over half a minute, so the rest of the piece keeps its rise and fall at a lower level.
// It leaves the last 1.5 dB beyond the ceiling to the limiter: a piece that goes only a little
// beyond passes the leveler bit for bit (its gain stays exactly 1), as all music below the
// ceiling does. It looks at no sample ahead: the first loud moment is the limiter's alone.
// Header only: the synthesizer's module and the benchmarks use it (limiter_bench weighs it).
#pragma once

#include <algorithm>
#include <cmath>

namespace platform {

class Leveler {
public:
    static constexpr double kAttackSeconds = 0.05;
    static constexpr double kReleaseSeconds = 30;
    // How far beyond the limiter's ceiling a peak may go before the leveler turns it down.
    static constexpr float kLeftToTheLimiter = 1.19f;

    // `ceiling`: the loudest a sample may leave the leveler.
    explicit Leveler(double sample_rate, float ceiling, double attack_seconds = kAttackSeconds,
                     double release_seconds = kReleaseSeconds)
        : ceiling_(ceiling),
          attack_(static_cast<float>(1 - std::exp(-1 / (sample_rate * attack_seconds)))),
          release_(static_cast<float>(1 - std::exp(-1 / (sample_rate * release_seconds)))) {}

    // Levels a stereo block in place.
    void Process(float* left, float* right, int frames) {
        for (int i = 0; i < frames; ++i) {
            const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
            // A NaN peak compares false and needs nothing: the limiter silences it.
            target_ = std::min(target_, peak > ceiling_ ? ceiling_ / peak : 1.0f);
            if (gain_ == 1 && target_ == 1) continue;
            gain_ += (target_ - gain_) * (target_ < gain_ ? attack_ : release_);
            // The target itself rises back slowly: a piece that grows quiet is given back its level.
            target_ += (1 - target_) * release_;
            if (gain_ > 1 - 1e-6f && target_ > 1 - 1e-6f) gain_ = target_ = 1;
            left[i] *= gain_;
            right[i] *= gain_;
        }
    }

private:
    float ceiling_;
    float attack_;
    float release_;
    float gain_ = 1;
    float target_ = 1;
};

}  // namespace platform
