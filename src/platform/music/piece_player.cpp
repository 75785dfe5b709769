/*
 * Plays a MidiPlayback's events into a SynthEngine by sample frames. Play and Rewind set the
 * position, and Chase resets the engine and replays every non-note event before it. Play also sets
 * the stop bounds stop_event_ and stop_frame_. Render then alternates rendering with
 * SendDueEvents, so each event is sent just before its frame. next_ and frame_ hold the position,
 * and Release ends held notes on Stop or at the stop bounds.
 */
#include "platform/music/piece_player.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

using namespace midi;

// Note-on, note-off and key pressure are what Chase leaves out, so setting the position strikes no
// note.
bool IsNote(const MidiEvent& event) {
    const std::uint8_t kind = event.status & 0xF0;
    return event.kind == MidiEvent::Kind::Channel && (kind == kNoteOff || kind == kNoteOn || kind == kKeyPressure);
}

}  // namespace

PiecePlayer::PiecePlayer(const MidiPlayback& piece, SynthEngine& engine) : piece_(piece), engine_(engine) {}

std::uint64_t PiecePlayer::FrameOf(std::uint32_t tick) const {
    return static_cast<std::uint64_t>(std::llround(piece_.timeline.TickSeconds(tick) * kSampleRate));
}

// This is a binary search, so the events must be ordered by tick; it gives events.size() when
// every event is earlier.
std::size_t PiecePlayer::FirstEventAt(std::uint32_t tick) const {
    const auto& events = piece_.events;
    return static_cast<std::size_t>(std::lower_bound(events.begin(), events.end(), tick,
                                                     [](const MidiEvent& e, std::uint32_t t) { return e.tick < t; }) -
                                    events.begin());
}

std::uint32_t PiecePlayer::TickAt(std::uint64_t frame) const {
    // Half a frame on: a tick whose frame has come counts as begun, whichever way its time
    // was rounded to a frame.
    const std::uint32_t tick = piece_.timeline.TickAt((double(frame) + 0.5) / kSampleRate);
    // A frame past the piece's end reports the piece's last tick.
    return std::min(tick, piece_.timeline.LengthTicks());
}

void PiecePlayer::Rewind(std::uint64_t frame, bool playing) {
    // The events sent before `frame` was rendered: those due at an earlier frame.
    const auto& events = piece_.events;
    // FrameOf rises with the tick, so tick order is frame order; events due exactly at `frame` are
    // left for the render that follows.
    const auto first =
        std::partition_point(events.begin(), events.end(), [&](const MidiEvent& e) { return FrameOf(e.tick) < frame; });
    frame_ = frame;
    if (!playing) {
        next_ = static_cast<std::size_t>(first - events.begin());
        Stop();
        return;
    }
    // Playing on, the stop bounds from the last Play stay as they were.
    Chase(static_cast<std::size_t>(first - events.begin()));
    playing_ = next_ < stop_event_ || frame_ < stop_frame_;
}

void PiecePlayer::Play(std::optional<std::uint32_t> from_tick, std::optional<std::uint32_t> to_tick) {
    if (from_tick) {
        // Chased only up to the first event at the tick, so the notes at the tick are sent by the
        // render and not by Chase.
        Chase(FirstEventAt(*from_tick));
        frame_ = FrameOf(*from_tick);
    } else if (!playing_) {
        Chase(next_);  // after a Stop, which let the sustain go
    }
    const std::uint32_t end = piece_.timeline.LengthTicks();
    ends_early_ = to_tick && *to_tick < end;
    stop_event_ = ends_early_ ? FirstEventAt(*to_tick) : piece_.events.size();
    stop_frame_ = FrameOf(ends_early_ ? *to_tick : end);
    // With from and to both at a tick t inside the piece, next_ equals stop_event_ and frame_
    // equals stop_frame_, so nothing plays.
    playing_ = next_ < stop_event_ || frame_ < stop_frame_;
}

void PiecePlayer::Stop() {
    Release();
    playing_ = false;
}

void PiecePlayer::Release() {
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const std::uint8_t status = kController | channel;
        // The pedals go up before all-notes-off, because under MIDI all-notes-off leaves sustained
        // notes sounding.
        for (const std::uint8_t number : {kSustain, kSostenuto, kAllNotesOff}) {
            const std::uint8_t message[] = {status, number, 0};
            engine_.Send(message);
        }
    }
}

void PiecePlayer::Chase(std::size_t next) {
    // Reset comes first so that no state from the earlier position stays; the replay takes time
    // linear in `next`.
    engine_.Reset();
    for (std::size_t i = 0; i < next; ++i)
        if (!IsNote(piece_.events[i])) Send(piece_.events[i]);
    next_ = next;
}

void PiecePlayer::Send(const MidiEvent& event) {
    switch (event.kind) {
        case MidiEvent::Kind::Channel: {
            const std::uint8_t message[] = {event.status, event.data1, event.data2};
            // Status 0xC0 to 0xDF covers program change and channel pressure, which carry one data
            // byte.
            const bool two_bytes = (event.status & 0xE0) == 0xC0;
            engine_.Send(std::span(message, two_bytes ? 2 : 3));
            break;
        }
        case MidiEvent::Kind::SystemExclusive:
            engine_.Send(std::span(piece_.sysex).subspan(event.at, event.length));
            break;
        case MidiEvent::Kind::FreshStart:
            engine_.Reset();
            break;
    }
}

void PiecePlayer::SendDueEvents() {
    while (next_ < stop_event_ && FrameOf(piece_.events[next_].tick) <= frame_) Send(piece_.events[next_++]);
    if (next_ < stop_event_ || frame_ < stop_frame_) return;
    // At a `to` point, or at the end of a piece whose last notes have no end (which would
    // sound for ever, and keep the output open): the held notes end as at a note-off.
    playing_ = false;
    Release();
}

void PiecePlayer::Render(float* interleaved, int frames) {
    // Example: frame_ 100, next event at frame 130, 64 frames asked: 30 frames are rendered, the
    // event is sent, then 34 more. After SendDueEvents, the next event's frame or stop_frame_ lies
    // past frame_, so no chunk is empty. Once stopped, the engine renders the rest while frame_
    // stays.
    for (int done = 0; done < frames;) {
        if (playing_) SendDueEvents();
        int count = frames - done;
        if (playing_) {
            const std::uint64_t until = next_ < stop_event_ ? FrameOf(piece_.events[next_].tick) : stop_frame_;
            count = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), until - frame_));
        }
        engine_.Render(interleaved + 2 * done, count);
        if (playing_) frame_ += static_cast<std::uint64_t>(count);
        done += count;
    }
}

}  // namespace platform
