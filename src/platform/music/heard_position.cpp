#include "platform/music/heard_position.h"

#include <algorithm>

namespace platform {

void HeardPosition::Written(int frames, std::uint64_t piece_frame, int piece_frames) {
    written_ += static_cast<std::uint64_t>(frames);
    blocks_.push_back({written_, piece_frame, frames, piece_frames});
}

void HeardPosition::Forget() { blocks_.clear(); }

HeardPosition::Heard HeardPosition::At(int latency, Heard rendered) {
    if (latency <= 0 || blocks_.empty()) return rendered;
    const std::uint64_t held = std::min<std::uint64_t>(static_cast<std::uint64_t>(latency), written_);
    const std::uint64_t heard = written_ - held;
    // Blocks played out are not looked at again: what is heard only moves on.
    while (blocks_.size() > 1 && blocks_.front().end <= heard) blocks_.pop_front();
    const Block& block = blocks_.front();
    const std::uint64_t start = block.end - static_cast<std::uint64_t>(block.frames);
    // Held longer than the blocks kept: the output was opened or flushed since, and its
    // first block is not heard yet.
    const std::uint64_t into = heard > start ? heard - start : 0;
    const std::uint64_t carried = static_cast<std::uint64_t>(block.piece_frames);
    // Still playing while the piece is heard, or while more of it is to come after what is
    // heard now (the silence after a stop, before the piece goes on).
    return {block.piece_frame + std::min(into, carried), into < carried || rendered.playing};
}

}  // namespace platform
