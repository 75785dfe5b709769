// Where the listener is in the piece. The sequencer renders and hands on blocks ahead of what
// is heard: the output (a sound server's stream, a sound card) holds up to half a second
// before it plays them. What the commands report (the position, whether the piece plays,
// the end that `play ... wait` waits for) is what is heard, so each block written is kept
// here with the piece's frames it carries, until the output has played it.
#pragma once

#include <cstdint>
#include <deque>

namespace platform {

// Used by the sequencer's thread alone.
class HeardPosition {
public:
    // A block of `frames` frames written to the output, which carried the piece from
    // `piece_frame` on for its first `piece_frames` frames (fewer where the piece ended or
    // stopped in the block; the rest is the release after it, or silence).
    void Written(int frames, std::uint64_t piece_frame, int piece_frames);
    // The output plays nothing more of what was written: opened anew, flushed, or gone.
    void Forget();

    struct Heard {
        std::uint64_t piece_frame;
        bool playing;  // the piece is heard, or more of it is to come
    };
    // What is heard while the output holds the last `latency` frames written. With nothing
    // held, what was rendered last is heard: `rendered`.
    Heard At(int latency, Heard rendered);

private:
    struct Block {
        std::uint64_t end;  // in frames written to this output, the block's own included
        std::uint64_t piece_frame;
        int frames;
        int piece_frames;
    };
    std::deque<Block> blocks_;
    std::uint64_t written_ = 0;
};

}  // namespace platform
