// Reads a standard MIDI file, as it is or inside a RIFF MIDI file (chunks, events with
// running status, system-exclusive and meta events), into one list of events laid out as the
// format means.
#include "platform/music/midi_file.h"

#include <algorithm>
#include <string>

#include "platform/exception.h"
#include "platform/music/piece_needs.h"

namespace platform {
namespace {

using namespace midi;

constexpr std::uint32_t kDefaultTempo = 500000;  // 120 quarter notes a minute

constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kSystemExclusive = 0xF0;
constexpr std::uint8_t kSystemExclusiveContinued = 0xF7;
constexpr std::uint8_t kEndOfExclusive = 0xF7;
// Meta event types.
constexpr std::uint8_t kSetTempo = 0x51;
constexpr std::uint8_t kEndOfTrack = 0x2F;

// The latest tick a piece may reach: far beyond any real piece, and sums stay in range.
constexpr std::uint64_t kLatestTick = 0xFFFFFFF;

[[noreturn]] void Malformed(const std::string& what) { throw Exception("MIDI file: " + what); }

// Bytes read in order; running out of them is the failure `ends_early` names.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, const char* ends_early) : bytes_(bytes), ends_early_(ends_early) {}

    bool AtEnd() const { return pos_ >= bytes_.size(); }
    std::size_t Left() const { return bytes_.size() - pos_; }

    std::uint32_t Fixed(int count) {
        Need(static_cast<std::size_t>(count));
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | bytes_[pos_++];
        return value;
    }

    // Variable-length quantity: at most four bytes, seven bits each.
    std::uint32_t Variable() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(Fixed(1));
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return value;
        }
        Malformed("a number longer than four bytes");
    }

    std::uint8_t Peek() {
        Need(1);
        return bytes_[pos_];
    }

    // A RIFF number: least significant byte first.
    std::uint32_t LittleEndian32() {
        Need(4);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes_[pos_++]} << (8 * i);
        return value;
    }

    std::span<const std::uint8_t> Take(std::uint32_t count) {
        Need(count);
        auto part = bytes_.subspan(pos_, count);
        pos_ += count;
        return part;
    }

private:
    void Need(std::size_t count) const {
        if (Left() < count) Malformed(ends_early_);
    }

    std::span<const std::uint8_t> bytes_;
    const char* ends_early_;
    std::size_t pos_ = 0;
};

// Data bytes that follow a channel status.
std::uint32_t DataBytes(std::uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

// The events of all tracks as they are read, and the tempo changes among them.
class PieceBuilder {
public:
    explicit PieceBuilder(MidiPlayback& out) : out_(out) {}

    std::vector<MidiTimeline::Tempo> tempi;

    void Add(MidiEvent event) {
        Count();
        out_.events.push_back(event);
    }

    // A tempo change counts as an event: a file of nothing else takes memory as well.
    void AddTempo(MidiTimeline::Tempo tempo) {
        Count();
        tempi.push_back(tempo);
    }

    void AddChannel(std::uint32_t tick, std::uint8_t status, std::span<const std::uint8_t> data) {
        MidiEvent event{tick, MidiEvent::Kind::Channel, status, data[0]};
        if (data.size() > 1) event.data2 = data[1];
        Add(event);
    }

    // A whole system-exclusive message: F0, `body`, F7.
    void AddExclusive(std::uint32_t tick, std::span<const std::uint8_t> body) {
        const auto at = static_cast<std::uint32_t>(out_.sysex.size());
        out_.sysex.push_back(kSystemExclusive);
        out_.sysex.insert(out_.sysex.end(), body.begin(), body.end());
        out_.sysex.push_back(kEndOfExclusive);
        Add({tick, MidiEvent::Kind::SystemExclusive, 0, 0, 0, at, static_cast<std::uint32_t>(body.size() + 2)});
    }

    // The bytes of an escape, as the messages they hold; common and real-time messages, which
    // a synthesizer ignores, are left out.
    void AddEscaped(std::uint32_t tick, std::span<const std::uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const std::uint8_t status = bytes[i++];
            if (status >= 0x80 && status < 0xF0 && bytes.size() - i >= DataBytes(status)) {
                AddChannel(tick, status, bytes.subspan(i, DataBytes(status)));
                i += DataBytes(status);
            } else if (status == kSystemExclusive) {
                const auto end =
                    std::find(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), kEndOfExclusive);
                if (end == bytes.end()) break;
                const auto stop = static_cast<std::size_t>(end - bytes.begin());
                AddExclusive(tick, bytes.subspan(i, stop - i));
                i = stop + 1;
            }
        }
    }

private:
    void Count() const {
        if (out_.events.size() + tempi.size() >= kMostEvents)
            Malformed("more than " + std::to_string(kMostEvents) + " events, far more than any piece has");
    }

    MidiPlayback& out_;
};

// Walks one track, its ticks counted from `offset`; returns the tick of its end.
std::uint32_t ReadTrack(std::span<const std::uint8_t> data, std::uint64_t offset, PieceBuilder& piece) {
    Reader in(data, "a track ends inside an event");
    std::uint64_t tick = offset;
    std::uint8_t running = 0;
    // A system-exclusive message still to be continued, while `splitting`.
    std::vector<std::uint8_t> split;
    bool splitting = false;
    while (!in.AtEnd()) {
        tick += in.Variable();
        if (tick > kLatestTick) Malformed("a track is too long");
        const auto at = static_cast<std::uint32_t>(tick);
        std::uint8_t status = in.Peek();
        if (status & 0x80) {
            in.Take(1);
        } else if (running == 0) {
            Malformed("a data byte with no status to repeat");
        } else {
            status = running;
        }
        if (status == kMetaEvent) {
            const std::uint8_t type = static_cast<std::uint8_t>(in.Fixed(1));
            const auto body = in.Take(in.Variable());
            if (type == kEndOfTrack) break;
            if (type == kSetTempo && body.size() == 3) {
                const std::uint32_t us = std::uint32_t(body[0]) << 16 | std::uint32_t(body[1]) << 8 | body[2];
                if (us > 0) piece.AddTempo({at, us});  // no time per beat is no tempo: skipped
            }
        } else if (status == kSystemExclusive) {
            const auto body = in.Take(in.Variable());
            splitting = body.empty() || body.back() != kEndOfExclusive;
            if (splitting)
                split.assign(body.begin(), body.end());
            else
                piece.AddExclusive(at, body.first(body.size() - 1));
        } else if (status == kSystemExclusiveContinued) {
            const auto body = in.Take(in.Variable());
            if (!splitting) {
                piece.AddEscaped(at, body);
            } else if (!body.empty() && body.back() == kEndOfExclusive) {
                split.insert(split.end(), body.begin(), body.end() - 1);
                piece.AddExclusive(at, split);
                splitting = false;
            } else {
                split.insert(split.end(), body.begin(), body.end());
            }
        } else if (status >= 0xF0) {
            Malformed("a system message in a track");  // common and real-time ones do not belong in a file
        } else {
            piece.AddChannel(at, status, in.Take(DataBytes(status)));
            running = status;
        }
    }
    // The track ended before the message's last packet: what came of it is sent there.
    if (splitting) piece.AddExclusive(static_cast<std::uint32_t>(tick), split);
    return static_cast<std::uint32_t>(tick);
}

// The map is made in the list of tempo changes itself: a file of little else holds up to
// kMostEvents of them.
MidiTimeline TempoMap(std::uint16_t division, std::vector<MidiTimeline::Tempo> tempi, std::uint32_t end_tick) {
    std::stable_sort(tempi.begin(), tempi.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    if (tempi.empty() || tempi.front().tick != 0) tempi.insert(tempi.begin(), {0, kDefaultTempo});
    std::size_t kept = 0;  // of several changes at one tick, the last is the tempo there
    for (const auto& tempo : tempi) {
        if (kept > 0 && tempi[kept - 1].tick == tempo.tick)
            tempi[kept - 1].us_per_quarter = tempo.us_per_quarter;
        else
            tempi[kept++] = tempo;
    }
    tempi.resize(kept);
    return MidiTimeline(division, tempi, end_tick);
}

// An SMPTE division: frames a second (29 is 29.97, drop-frame) and ticks a frame.
MidiTimeline SmpteTime(std::uint16_t division, std::uint32_t end_tick) {
    const int frames = 256 - (division >> 8);
    const int ticks = division & 0xFF;
    if (ticks == 0 || (frames != 24 && frames != 25 && frames != 29 && frames != 30))
        Malformed("an SMPTE division of " + std::to_string(frames) + " frames a second");
    const double rate = frames == 29 ? 30000.0 / 1001 : frames;
    return MidiTimeline(1e6 / (rate * ticks), end_tick);
}

// A RIFF MIDI file ("RMID", often named .mid) carries a standard MIDI file in its "data"
// chunk, and players take it as that file. Anything else is looked at as a standard MIDI
// file itself.
std::span<const std::uint8_t> StandardMidiFile(std::span<const std::uint8_t> bytes) {
    Reader in(bytes, "the file ends inside a chunk");
    if (in.Left() < 12 || in.Fixed(4) != 0x52494646 /* RIFF */) return bytes;
    in.Fixed(4);  // the RIFF size, which the chunks inside tell again
    if (in.Fixed(4) != 0x524D4944 /* RMID */) return bytes;
    while (!in.AtEnd()) {
        const std::uint32_t id = in.Fixed(4);
        const std::uint32_t size = in.LittleEndian32();
        const auto body = in.Take(size);
        if (id == 0x64617461 /* data */) return body;
        if (size % 2 == 1 && !in.AtEnd()) in.Take(1);  // a chunk of odd size is padded to even
    }
    Malformed("a RIFF MIDI file without its data");
}

}  // namespace

MidiPiece MidiPiece::Read(std::span<const std::uint8_t> bytes) {
    Reader in(StandardMidiFile(bytes), "the file ends inside a chunk");
    if (in.Fixed(4) != 0x4D546864 /* MThd */) Malformed("no header");
    const std::uint32_t header_length = in.Fixed(4);
    if (header_length < 6) Malformed("a short header");
    const std::uint32_t format = in.Fixed(2);
    const std::uint32_t count = in.Fixed(2);
    const auto division = static_cast<std::uint16_t>(in.Fixed(2));
    in.Take(header_length - 6);
    if (format > 2) Malformed("format " + std::to_string(format));
    if (count == 0) Malformed("no track");
    if (division == 0) Malformed("a division of zero");

    MidiPlayback playback;
    PieceBuilder piece(playback);
    std::uint32_t end_tick = 0;
    for (std::uint32_t tracks = 0; tracks < count;) {
        const std::uint32_t chunk = in.Fixed(4);
        auto body = in.Take(in.Fixed(4));
        if (chunk != 0x4D54726B /* MTrk */) continue;  // chunks of other kinds are left out
        // Format 2: each sequence after the one before, from a fresh start.
        const std::uint32_t offset = format == 2 ? end_tick : 0;
        if (format == 2 && tracks > 0) {
            piece.Add({offset, MidiEvent::Kind::FreshStart});
            piece.AddTempo({offset, kDefaultTempo});
        }
        end_tick = std::max(end_tick, ReadTrack(body, offset, piece));
        ++tracks;
    }
    // Tracks together: in order of time, each track's events in their order, earlier tracks
    // first (format 2's are in order already).
    std::stable_sort(playback.events.begin(), playback.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    TellWhatItNeeds(playback);
    playback.timeline =
        (division & 0x8000) ? SmpteTime(division, end_tick) : TempoMap(division, std::move(piece.tempi), end_tick);
    MidiTimeline timeline = playback.timeline;
    return MidiPiece{std::move(timeline), std::move(playback)};
}

}  // namespace platform
