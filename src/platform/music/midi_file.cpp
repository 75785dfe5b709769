// Reads a standard MIDI file, as it is or inside a RIFF MIDI file (chunks, events with
// running status, system-exclusive and meta events) into tracks of whole events, lays them
// out as the format means, and writes them again for FluidSynth's player.
#include "platform/music/midi_file.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/exception.h"

namespace platform {
namespace {

constexpr std::uint32_t kDefaultTempo = 500000;  // 120 quarter notes a minute

constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kSystemExclusive = 0xF0;
constexpr std::uint8_t kSystemExclusiveContinued = 0xF7;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kProgramChange = 0xC0;
// Meta event types.
constexpr std::uint8_t kSetTempo = 0x51;
constexpr std::uint8_t kEndOfTrack = 0x2F;

// Rounds a non-negative count to the nearest whole one. Ticks and milliseconds are 32-bit:
// a slow tempo over a long piece gives more milliseconds than that, and such a count
// stays at the largest one rather than wrapping to any value at all.
std::uint32_t RoundedCount(double value) {
    constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
    const double rounded = value + 0.5;
    return rounded >= kLargest ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rounded);
}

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

using Bytes = std::vector<std::uint8_t>;

// The latest tick a piece may reach: far beyond any real piece, and sums stay in range.
constexpr std::uint64_t kLatestTick = 0xFFFFFFF;

void PutFixed(Bytes& out, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutVariable(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value > 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

struct Event {
    std::uint32_t tick;
    Bytes bytes;  // the status byte, then the rest as a file holds it
};

struct Track {
    std::vector<Event> events;  // in order of their ticks; the end of the track left out
    std::uint32_t end_tick = 0;
};

// Walks one track.
Track ReadTrack(std::span<const std::uint8_t> data) {
    Reader in(data, "a track ends inside an event");
    Track track;
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (!in.AtEnd()) {
        tick += in.Variable();
        if (tick > kLatestTick) Malformed("a track is too long");
        std::uint8_t status = in.Peek();
        if (status & 0x80) {
            in.Take(1);
        } else if (running == 0) {
            Malformed("a data byte with no status to repeat");
        } else {
            status = running;
        }
        Event event{static_cast<std::uint32_t>(tick), {status}};
        if (status == kMetaEvent) {
            const std::uint8_t type = static_cast<std::uint8_t>(in.Fixed(1));
            const std::uint32_t length = in.Variable();
            auto body = in.Take(length);
            if (type == kSetTempo && length == 3 && body[0] == 0 && body[1] == 0 && body[2] == 0)
                Malformed("a tempo of zero");
            if (type == kEndOfTrack) break;
            event.bytes.push_back(type);
            PutVariable(event.bytes, length);
            event.bytes.insert(event.bytes.end(), body.begin(), body.end());
        } else if (status == kSystemExclusive || status == kSystemExclusiveContinued) {
            const std::uint32_t length = in.Variable();
            auto body = in.Take(length);
            PutVariable(event.bytes, length);
            event.bytes.insert(event.bytes.end(), body.begin(), body.end());
        } else if (status >= 0xF0) {
            Malformed("a system message in a track");  // common and real-time ones do not belong in a file
        } else {
            auto body = in.Take((status & 0xE0) == 0xC0 ? 1 : 2);
            event.bytes.insert(event.bytes.end(), body.begin(), body.end());
            running = status;
        }
        track.events.push_back(std::move(event));
    }
    track.end_tick = static_cast<std::uint32_t>(tick);
    return track;
}

// What a synthesizer is at when a piece starts, for every channel: ringing notes ended, the
// controllers, bank, program and pitch-bend range at their defaults, and the tempo at 120.
std::vector<Bytes> FreshStart() {
    std::vector<Bytes> events = {{kMetaEvent, kSetTempo, 3, 0x07, 0xA1, 0x20}};
    constexpr std::uint8_t kController = 0xB0;
    constexpr std::uint8_t kDefaults[][2] = {
        {120, 0},              // all sound off
        {121, 0},              // reset all controllers
        {0, 0},     {32, 0},   // bank
        {7, 100},   {10, 64},  // volume, pan
        {91, 0},    {93, 0},   // reverb and chorus send
        {101, 0},   {100, 0},  // registered parameter 0, pitch-bend range:
        {6, 2},     {38, 0},   // two semitones
        {101, 127}, {100, 127},
    };
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        for (const auto& [number, value] : kDefaults)
            events.push_back({static_cast<std::uint8_t>(kController | channel), number, value});
        events.push_back({static_cast<std::uint8_t>(kProgramChange | channel), 0});
    }
    return events;
}

// Format 2: the sequences one after another in one track, each from a fresh start.
Track OneAfterAnother(std::vector<Track> sequences) {
    Track whole;
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < sequences.size(); ++k) {
        const auto at = static_cast<std::uint32_t>(offset);
        if (k > 0)
            for (Bytes& event : FreshStart()) whole.events.push_back({at, std::move(event)});
        for (Event& event : sequences[k].events) whole.events.push_back({at + event.tick, std::move(event.bytes)});
        offset += sequences[k].end_tick;
        if (offset > kLatestTick) Malformed("the sequences are too long");
    }
    whole.end_tick = static_cast<std::uint32_t>(offset);
    return whole;
}

Bytes Encode(std::uint16_t division, const std::vector<Track>& tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    PutFixed(out, tracks.size() > 1 ? 1 : 0, 2);
    PutFixed(out, static_cast<std::uint32_t>(tracks.size()), 2);
    PutFixed(out, division, 2);
    for (const Track& track : tracks) {
        Bytes body;
        std::uint32_t now = 0;
        for (const Event& event : track.events) {
            PutVariable(body, event.tick - now);
            now = event.tick;
            body.insert(body.end(), event.bytes.begin(), event.bytes.end());
        }
        PutVariable(body, track.end_tick - now);
        body.insert(body.end(), {kMetaEvent, kEndOfTrack, 0});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        PutFixed(out, static_cast<std::uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// A note beginning (+1) or ending (-1) at a tick.
struct NoteEdge {
    std::uint32_t tick;
    int change;
};

// The most notes held at one time over all tracks; notes ending at a tick end before those
// that begin there.
std::uint32_t MostHeld(std::vector<NoteEdge>& notes) {
    std::sort(notes.begin(), notes.end(), [](const NoteEdge& a, const NoteEdge& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.change < b.change;
    });
    std::int64_t held = 0, most = 0;
    for (const NoteEdge& edge : notes) {
        held = std::max<std::int64_t>(0, held + edge.change);  // an end without a beginning ends nothing
        most = std::max(most, held);
    }
    return static_cast<std::uint32_t>(most);
}

// The tempo map, the notes and programs of the tracks as they will play.
MidiPiece Describe(std::uint16_t division, const std::vector<Track>& tracks) {
    std::vector<MidiTimeline::Tempo> tempi;
    std::vector<NoteEdge> notes;
    MidiPlayback playback;
    std::uint32_t end_tick = 0;
    for (const Track& track : tracks) {
        end_tick = std::max(end_tick, track.end_tick);
        for (const Event& event : track.events) {
            const Bytes& b = event.bytes;
            const std::uint8_t kind = b[0] & 0xF0;
            if (b[0] == kMetaEvent && b[1] == kSetTempo && b.size() == 6)
                tempi.push_back({event.tick, std::uint32_t(b[3] << 16) | std::uint32_t(b[4] << 8) | b[5]});
            else if (b[0] >= 0xF0)
                continue;
            else if (kind == kNoteOn && b[2] > 0)
                notes.push_back({event.tick, +1});
            else if (kind == kNoteOff || kind == kNoteOn)
                notes.push_back({event.tick, -1});
            else if (kind == kProgramChange)
                playback.programs.set(b[1] & 0x7F);
        }
    }
    playback.most_notes_at_once = MostHeld(notes);

    std::stable_sort(tempi.begin(), tempi.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    std::vector<MidiTimeline::Tempo> map = {{0, kDefaultTempo}};
    for (const auto& tempo : tempi) {
        if (tempo.tick == map.back().tick)
            map.back().us_per_quarter = tempo.us_per_quarter;
        else
            map.push_back(tempo);
    }
    return MidiPiece{MidiTimeline(division, std::move(map), end_tick), std::move(playback)};
}

// A RIFF MIDI file ("RMID", often named .mid) carries a standard MIDI file in its "data"
// chunk, and players take it as that file; FluidSynth's player refuses the wrapper.
// Anything else is looked at as a standard MIDI file itself.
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

MidiTimeline::MidiTimeline(std::uint16_t division, std::vector<Tempo> tempi, std::uint32_t end_tick)
    : division_(division), tempi_(std::move(tempi)), end_tick_(end_tick) {}

MidiPiece MidiPiece::Read(std::span<const std::uint8_t> bytes) {
    Reader in(StandardMidiFile(bytes), "the file ends inside a chunk");
    if (in.Fixed(4) != 0x4D546864 /* MThd */) Malformed("no header");
    const std::uint32_t header_length = in.Fixed(4);
    if (header_length < 6) Malformed("a short header");
    const std::uint32_t format = in.Fixed(2);
    const std::uint32_t count = in.Fixed(2);
    const std::uint32_t division = in.Fixed(2);
    in.Take(header_length - 6);
    if (format > 2) Malformed("format " + std::to_string(format));
    if (count == 0) Malformed("no track");
    if (division == 0 || (division & 0x8000)) Malformed("no ticks per quarter note");

    std::vector<Track> tracks;
    while (tracks.size() < count) {
        const std::uint32_t chunk = in.Fixed(4);
        auto body = in.Take(in.Fixed(4));
        if (chunk == 0x4D54726B /* MTrk */) tracks.push_back(ReadTrack(body));  // chunks of other kinds are left out
    }
    if (format == 2) tracks = {OneAfterAnother(std::move(tracks))};
    MidiPiece piece = Describe(static_cast<std::uint16_t>(division), tracks);
    piece.playback.file = Encode(static_cast<std::uint16_t>(division), tracks);
    return piece;
}

std::uint32_t MidiTimeline::TicksToMs(std::uint32_t tick) const {
    double us = 0;
    for (std::size_t i = 0; i < tempi_.size() && tempi_[i].tick < tick; ++i) {
        const std::uint32_t until = i + 1 < tempi_.size() ? std::min(tempi_[i + 1].tick, tick) : tick;
        us += double(until - tempi_[i].tick) * tempi_[i].us_per_quarter / division_;
    }
    return RoundedCount(us / 1000);
}

std::uint32_t MidiTimeline::MsToTicks(std::uint32_t ms) const {
    double us_left = double(ms) * 1000;
    for (std::size_t i = 0; i < tempi_.size(); ++i) {
        const double us_per_tick = double(tempi_[i].us_per_quarter) / division_;
        const bool last = i + 1 == tempi_.size();
        const double span_us = last ? 0 : (tempi_[i + 1].tick - tempi_[i].tick) * us_per_tick;
        if (last || us_left < span_us) return RoundedCount(tempi_[i].tick + us_left / us_per_tick);
        us_left -= span_us;
    }
    return 0;
}

}  // namespace platform
