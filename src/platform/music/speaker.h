// The audio output while a piece is meant to play: opened when it is to sound, closed once it
// has been quiet a while, tried again while it does not open or has failed (a sound server
// not up yet, or gone), and what it holds unheard (HeardPosition). Used by the sequencer's
// thread alone.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/music/heard_position.h"
#include "platform/music/piece_player.h"
#include "platform/synth/synth_engine.h"

namespace platform {

// Frames rendered and written at a time (46 ms): a request is taken between two blocks.
inline constexpr int kBlockFrames = 2048;

class Speaker {
public:
    using Clock = std::chrono::steady_clock;

    explicit Speaker(SynthEngine& engine) : engine_(engine) {}

    bool Open() const { return output_ != nullptr; }
    // Whether it is time to try again for an output that did not open or failed.
    bool Due() const { return Clock::now() >= retry_at_; }
    Clock::time_point RetryAt() const { return retry_at_; }

    void TryToOpen();
    // Renders the next block and writes it. False when the output failed: it is gone, and
    // the piece stands where it was heard.
    bool Play(PiecePlayer& player, std::vector<float>& block);
    // Drops what the output holds and has not played: what comes next is heard at once.
    // The piece's frame and state that were being heard are returned.
    HeardPosition::Heard Flush(const PiecePlayer& player);
    HeardPosition::Heard Heard(const PiecePlayer& player);

private:
    void Close();
    void BackOff();

    SynthEngine& engine_;
    std::unique_ptr<AudioOutput> output_;
    HeardPosition heard_;
    int latency_ = 0;  // as the output told it after the last write
    int quiet_frames_ = 0;
    Clock::time_point retry_at_;
    Clock::duration retry_after_ = Clock::duration::zero();
};

}  // namespace platform
