// Writes our music, a quiet waltz in F major of about a minute, as a standard MIDI file
// (format 1): a music-box tune over broken piano chords, with strings joining for the
// second half and a slowing at the close.
// Usage: make_music <output.mid>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// At 480 ticks a quarter, a 3/4 bar is 1440 ticks.
constexpr int kDivision = 480;  // ticks per quarter note
constexpr int kBar = 3 * kDivision;

// main reads intervals[1] as the third and intervals[2] as the fifth, and a fourth entry, if
// present, as a seventh.
struct Chord {
    int root;  // MIDI note, octave 2-3
    std::vector<int> intervals;
};

// Beats are quarter notes; in the score each bar's beats add to three, except the final bar, which
// has none.
struct Note {
    int pitch;
    int beats;
};

const std::vector<int> kMajor = {0, 4, 7};
const std::vector<int> kMinor = {0, 3, 7};
const std::vector<int> kSeventh = {0, 4, 7, 10};

// One chord and one bar of melody per bar.
struct Bar {
    Chord chord;
    std::vector<Note> tune;
};

// Twenty-six bars; the last has an empty tune, because the previous bar's note is held through it.
std::vector<Bar> score() {
    const Chord F{53, kMajor}, Dm{50, kMinor}, Bb{46, kMajor}, C{48, kMajor}, Am{45, kMinor}, Gm{43, kMinor},
        C7{48, kSeventh};
    return {
        {F, {{72, 1}, {77, 1}, {81, 1}}},
        {Dm, {{81, 2}, {79, 1}}},
        {Bb, {{77, 1}, {74, 1}, {77, 1}}},
        {C, {{76, 2}, {72, 1}}},
        {F, {{72, 1}, {77, 1}, {81, 1}}},
        {Am, {{84, 2}, {81, 1}}},
        {Bb, {{82, 1}, {81, 1}, {79, 1}}},
        {F, {{77, 3}}},

        {F, {{81, 1}, {79, 1}, {77, 1}}},
        {Dm, {{74, 2}, {77, 1}}},
        {Gm, {{79, 1}, {81, 1}, {82, 1}}},
        {C, {{84, 2}, {79, 1}}},
        {Am, {{81, 2}, {76, 1}}},
        {Dm, {{77, 1}, {81, 1}, {86, 1}}},
        {Gm, {{82, 1}, {81, 1}, {79, 1}}},
        {C, {{79, 2}, {76, 1}}},

        {Bb, {{74, 1}, {77, 1}, {82, 1}}},
        {F, {{81, 2}, {77, 1}}},
        {Gm, {{79, 1}, {82, 1}, {86, 1}}},
        {Dm, {{81, 2}, {77, 1}}},
        {Bb, {{77, 1}, {79, 1}, {82, 1}}},
        {F, {{81, 1}, {84, 1}, {81, 1}}},
        {C, {{79, 2}, {76, 1}}},
        {C7, {{79, 1}, {82, 1}, {76, 1}}},

        {F, {{77, 3}}},
        {F, {}},
    };
}

// Order 0 puts a note-off ahead of a note-on at the same tick, so a pitch that ends where the same
// pitch starts again is switched off before the new note sounds, not after it.
struct Event {
    int tick;
    int order;  // note-offs before note-ons at the same tick
    std::vector<std::uint8_t> bytes;
};

class Track {
public:
    void add(int tick, std::vector<std::uint8_t> bytes, int order = 1) { events_.push_back({tick, order, bytes}); }
    void note(int channel, int tick, int length, int pitch, int velocity) {
        add(tick, {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(pitch),
                   static_cast<std::uint8_t>(velocity)});
        // Note-offs use status 0x80 with velocity 0 and order 0.
        add(tick + length, {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(pitch), 0}, 0);
    }
    void meta(int tick, std::uint8_t type, std::vector<std::uint8_t> body) {
        // The length is a single byte, which is a valid variable-length quantity only for bodies
        // under 128 bytes; the 13-byte title fits.
        std::vector<std::uint8_t> bytes = {0xFF, type, static_cast<std::uint8_t>(body.size())};
        bytes.insert(bytes.end(), body.begin(), body.end());
        add(tick, bytes);
    }
    // Setup events share tick 0 and order 1 with the first note-ons, and the stable sort keeps
    // insertion order, so setup must be called before any notes to come first.
    void setup(int channel, int program, int volume, int reverb) {
        const auto status = static_cast<std::uint8_t>(0xB0 | channel);
        add(0, {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(program)});
        add(0, {status, 7, static_cast<std::uint8_t>(volume)});
        add(0, {status, 91, static_cast<std::uint8_t>(reverb)});
    }

    // Every event keeps its status byte, with no running status. Times become deltas from the
    // previous event, and end-of-track follows the last event with delta 0.
    std::vector<std::uint8_t> chunk() {
        std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::vector<std::uint8_t> data;
        int now = 0;
        for (const auto& e : events_) {
            variable(data, e.tick - now);
            now = e.tick;
            data.insert(data.end(), e.bytes.begin(), e.bytes.end());
        }
        data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<std::uint8_t> out = {'M', 'T', 'r', 'k'};
        fixed(out, data.size(), 4);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    // Big-endian: for example, 480 with two bytes gives 0x01 0xE0.
    static void fixed(std::vector<std::uint8_t>& out, std::size_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

private:
    // Groups are written most significant first, with the high bit set on all but the last; 1440
    // becomes 0x8B 0x20. Four groups hold up to 28 bits.
    static void variable(std::vector<std::uint8_t>& out, int value) {
        std::uint8_t groups[4];
        int n = 0;
        do {
            groups[n++] = value & 0x7F;
            value >>= 7;
        } while (value > 0);
        while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
    }

    std::vector<Event> events_;
};

// Microseconds per quarter, three bytes big-endian: 76 bpm gives 789473, which is 0x0C 0x0B 0xE1.
std::vector<std::uint8_t> tempo(int bpm) {
    const int us = 60000000 / bpm;
    return {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)};
}

}  // namespace

// Returns 2 on wrong usage, 1 when the file cannot be written, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.mid>\n", argv[0]);
        return 2;
    }
    const auto bars = score();
    const int last = static_cast<int>(bars.size()) - 1;

    Track conductor, tune, piano, strings;
    const std::string title = "Balloon waltz";
    conductor.meta(0, 0x03, std::vector<std::uint8_t>(title.begin(), title.end()));
    // Numerator 3, denominator 2 to the power 2, 24 MIDI clocks per click, 8 thirty-seconds per
    // quarter.
    conductor.meta(0, 0x58, {3, 2, 24, 8});  // 3/4
    conductor.meta(0, 0x51, tempo(76));
    // The slowing starts at bar 24 (tick 34560) at 66 bpm, then drops to 54 for the final bar.
    conductor.meta((last - 1) * kBar, 0x51, tempo(66));
    conductor.meta(last * kBar, 0x51, tempo(54));

    // Channels 0 to 2, with zero-based General MIDI program numbers.
    tune.setup(0, 10, 110, 60);    // music box
    piano.setup(1, 0, 96, 50);     // acoustic grand
    strings.setup(2, 49, 84, 70);  // slow strings

    // Velocities are written for the synthesizer's gain: FluidSynth's level goes with the
    // square of the velocity, so 1.41 times the velocity makes up for half the gain.
    for (int b = 0; b <= last; ++b) {
        const int start = b * kBar;
        const Bar& bar = bars[b];
        int at = start;
        for (const auto& n : bar.tune) {
            // Only bar 24 is held, and its single note lasts 2880 ticks. Other notes are cut 24
            // ticks short, so a one-beat note sounds for 456 ticks.
            const bool held = b == last - 1;  // the last tune note rings through the final bar
            tune.note(0, at, held ? 2 * kBar : n.beats * kDivision - 24, n.pitch, 119);
            at += n.beats * kDivision;
        }

        const Chord& c = bar.chord;
        const int third = c.root + c.intervals[1], fifth = c.root + c.intervals[2];
        if (b < last) {
            // Broken chord in quavers: root, fifth, octave, tenth, octave, fifth (or seventh).
            const int top = c.intervals.size() > 3 ? c.root + c.intervals[3] + 12 : third + 12;
            // For F this is 53, 60, 65, 69, 65, 60 at ticks 0, 240 and so on to 1200. The first
            // note lasts 960 ticks, so the bass root rings under half the bar.
            const int figure[6] = {c.root, fifth, c.root + 12, top, c.root + 12, fifth};
            for (int i = 0; i < 6; ++i)
                piano.note(1, start + i * kDivision / 2, kDivision / 2 + (i == 0 ? kBar / 2 : 0), figure[i],
                           i == 0 ? 88 : 71);
        } else {
            // The final bar is one block chord held for the whole bar; for F it is 41, 53, 60, 65,
            // 69.
            for (int p : {c.root - 12, c.root, fifth, c.root + 12, third + 12}) piano.note(1, start, kBar, p, 76);
        }
        // Strings play from the ninth bar on. Each chord is 12 ticks short of the bar so that
        // repeated pitches separate, except the final chord, which is full length and softer.
        if (b >= 8) {
            const int length = b == last ? kBar : kBar - 12;
            for (int p : {c.root + 12, third + 12, fifth + 12}) strings.note(2, start, length, p, b == last ? 51 : 65);
        }
    }

    // MThd with length 6, format 1 and four tracks, followed by the two-byte division; the tracks
    // are then appended in this order, conductor first.
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4};
    Track::fixed(file, kDivision, 2);
    for (Track* t : {&conductor, &tune, &piano, &strings}) {
        auto chunk = t->chunk();
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // The stream state covers both a failed open and a failed write.
    return out ? 0 : 1;
}
