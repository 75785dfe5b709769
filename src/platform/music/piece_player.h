// A piece played on a synthesizer in sample time: each event is handed to the synthesizer
// when the samples before it have been rendered. FluidSynth renders in blocks of 64 samples
// and takes a message at the start of its next block, so an event sounds within 64 samples
// (1.5 ms) of its time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/music/midi_file.h"
#include "platform/synth/synth_engine.h"

namespace platform {

// Used by one thread.
class PiecePlayer {
public:
    PiecePlayer(const MidiPlayback& piece, SynthEngine& engine);

    // Plays from a tick (or on from where it is), up to a tick (or to the end). Played from a
    // point, every channel is first brought to the state the piece has there: its program
    // and bank, controllers (sustain among them), pitch bend and its range, pressure and
    // system-exclusive settings, as the events before the point left them. The notes that
    // begin at the point are struck; notes struck before it and still held there are not,
    // as they would sound with an attack the piece does not have at that moment.
    void Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick);
    // Lets every note go, to end with its own release; the position stays, and a Play without
    // a tick goes on from it.
    void Stop();
    // Goes back to `frame` of the piece, rendered already but never heard (the output
    // dropped it, or went away with it), to render it again. Still `playing`, every channel
    // is brought to the piece's state there, as by a Play from a point; else it is silenced,
    // as by Stop.
    void Rewind(std::uint64_t frame, bool playing);
    bool Playing() const { return playing_; }
    // The piece's time, in frames from its beginning, as rendered so far.
    std::uint64_t Frame() const { return frame_; }
    std::uint32_t PositionTick() const { return TickAt(frame_); }
    // The tick sounding at `frame` of the piece.
    std::uint32_t TickAt(std::uint64_t frame) const;

    // The next `frames` stereo frames, interleaved, the events due among them handed to the
    // synthesizer at their frames.
    void Render(float* interleaved, int frames);

private:
    std::uint64_t FrameOf(std::uint32_t tick) const;
    std::size_t FirstEventAt(std::uint32_t tick) const;
    // Every channel as the events before `next` leave it, no note sounding.
    void Chase(std::size_t next);
    void Send(const MidiEvent& event);
    // Every channel's held notes end as at their note-offs: sustain and sostenuto up first.
    void Release();
    void SendDueEvents();

    const MidiPlayback& piece_;
    SynthEngine& engine_;
    std::size_t next_ = 0;     // the next event to send
    std::uint64_t frame_ = 0;  // the piece's time, in frames from its beginning
    std::size_t stop_event_ = 0;
    std::uint64_t stop_frame_ = 0;
    bool ends_early_ = false;  // playing up to a tick before the end
    bool playing_ = false;
};

}  // namespace platform
