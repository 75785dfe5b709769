// The sequencer's audio output, tried again while it fails.
#include "platform/music/speaker.h"

#include <algorithm>
#include <exception>

namespace platform {
namespace {

// How long the output stays after the last note has died away, for what the sound server
// still holds: an open output keeps the sound server's threads busy even in silence.
constexpr int kQuietFramesBeforeClosing = kSampleRate * 3 / 2;
// How soon an output that did not open, or failed, is tried again (BackOff). A try that
// fails costs 20 to 100 ms of one core (SDL's the most), so at most every 750 ms: the music
// is back within a second of its sound server's return, and a machine without one pays a
// few percent of a core while a piece is meant to play.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLastRetry{750};

}  // namespace

void Speaker::TryToOpen() {
    try {
        output_ = engine_.OpenOutput();
        quiet_frames_ = 0;
    } catch (const std::exception&) {
        // No output now (no sound server yet, say, or no thread for its client): tried
        // again later.
        BackOff();
    }
}

bool Speaker::Play(PiecePlayer& player, std::vector<float>& block) {
    const HeardPosition::Heard before{player.Frame(), player.Playing()};
    player.Render(block.data(), kBlockFrames);
    if (!output_->Write(block.data(), kBlockFrames)) {
        const HeardPosition::Heard at = heard_.At(latency_, before);
        Close();
        player.Rewind(at.piece_frame, at.playing);
        BackOff();
        return false;
    }
    retry_after_ = Clock::duration::zero();
    heard_.Written(kBlockFrames, before.piece_frame, static_cast<int>(player.Frame() - before.piece_frame));
    // Unknown (the server going away, say): nothing counted as heard since the last answer.
    const int latency = output_->Latency();
    latency_ = latency >= 0 ? latency : latency_ + kBlockFrames;
    if (player.Playing() || engine_.Sounding())
        quiet_frames_ = 0;
    else if ((quiet_frames_ += kBlockFrames) >= kQuietFramesBeforeClosing)
        Close();
    return true;
}

HeardPosition::Heard Speaker::Flush(const PiecePlayer& player) {
    const HeardPosition::Heard at = Heard(player);
    if (output_) {
        output_->Flush();
        heard_.Forget();
        latency_ = 0;
    }
    return at;
}

HeardPosition::Heard Speaker::Heard(const PiecePlayer& player) {
    return heard_.At(latency_, {player.Frame(), player.Playing()});
}

void Speaker::Close() {
    output_.reset();
    heard_.Forget();
    latency_ = 0;
}

// At once after the first failure, then after a quarter and half a second, then every
// kLastRetry: a server that restarts is soon back, and one that is not there costs
// little to wait for.
void Speaker::BackOff() {
    retry_at_ = Clock::now() + retry_after_;
    retry_after_ = std::clamp(2 * retry_after_, Clock::duration(kFirstRetry), Clock::duration(kLastRetry));
}

}  // namespace platform
