// A piece as the reader understood it, written again as the plainest standard MIDI file
// that means the same (format 0, every event with its status byte, time in fixed ticks), for
// FluidSynth's own player to render as the reference that the program's music is held to.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "midi_fixture.h"
#include "platform/music/midi_file.h"

namespace fixture {

inline void PutVariable(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value > 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

inline Bytes PlainFile(const platform::MidiPlayback& piece) {
    // A quarter of a second in 32000 ticks: one tick is 7.8 microseconds.
    constexpr std::uint16_t kDivision = 32000;
    constexpr double kTicksPerSecond = kDivision * 4.0;
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90};  // 250000 us a quarter
    std::uint32_t now = 0;
    auto at = [&](std::uint32_t tick) {
        const auto when = static_cast<std::uint32_t>(std::llround(piece.timeline.TickSeconds(tick) * kTicksPerSecond));
        PutVariable(track, when - now);
        now = when;
    };
    for (const platform::MidiEvent& e : piece.events) {
        switch (e.kind) {
            case platform::MidiEvent::Kind::Channel:
                at(e.tick);
                track.insert(track.end(), {e.status, e.data1});
                if ((e.status & 0xE0) != 0xC0) track.push_back(e.data2);
                break;
            case platform::MidiEvent::Kind::SystemExclusive:
                at(e.tick);
                track.push_back(0xF0);
                PutVariable(track, e.length - 1);
                track.insert(track.end(), piece.sysex.begin() + e.at + 1, piece.sysex.begin() + e.at + e.length);
                break;
            case platform::MidiEvent::Kind::FreshStart:
                // What a piece starts from, on every channel: silent, controllers reset, the
                // bank, program, volume, pan and pitch-bend range at their defaults.
                for (std::uint8_t c = 0; c < 16; ++c) {
                    const std::uint8_t cc = static_cast<std::uint8_t>(0xB0 | c);
                    for (const auto& [n, v] : {std::pair<int, int>{120, 0},
                                               {121, 0},
                                               {0, 0},
                                               {32, 0},
                                               {7, 100},
                                               {10, 64},
                                               {101, 0},
                                               {100, 0},
                                               {6, 2},
                                               {38, 0},
                                               {101, 127},
                                               {100, 127}}) {
                        at(e.tick);
                        track.insert(track.end(), {cc, std::uint8_t(n), std::uint8_t(v)});
                    }
                    at(e.tick);
                    track.insert(track.end(), {std::uint8_t(0xC0 | c), 0});
                }
                break;
        }
    }
    at(piece.timeline.LengthTicks());
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    return Smf(0, kDivision, {track});
}

}  // namespace fixture
