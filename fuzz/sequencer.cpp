// The sequencer's player with random pieces and random requests, on the real synthesizer
// (made once, reset between inputs). An input is a few requests, then a MIDI file. Each
// request is five bytes: what it is (play, play from, play to, play from and to, stop), two
// bytes for each of its two points (spread over the piece's length, or past its end), and
// the first byte's high bits for how long to render after it. What must hold:
// - every sample finite and within the limiter's ceiling;
// - the position never past the end, at a point it was sent to, unmoved while stopped;
// - a piece played to its end stops there.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/exception.h"
#include "platform/music/midi_file.h"
#include "platform/music/midi_sequencer.h"
#include "platform/music/piece_player.h"

namespace {

using fuzz::Require;

constexpr std::size_t kRequestBytes = 5;
constexpr int kBlock = 512;
// At most this much is rendered for one input: two seconds.
constexpr int kMostFrames = platform::kSampleRate * 2;

platform::SynthEngine& Engine() {
    static const std::unique_ptr<platform::SynthEngine> engine = [] {
        platform::SynthSetup setup;
        setup.polyphony = 64;
        setup.programs.set();
        setup.cancelled = [] { return false; };
        return platform::OpenSynthModule(setup);
    }();
    return *engine;
}

void Render(platform::PiecePlayer& player, const platform::MidiTimeline& timeline, int frames, int& budget) {
    std::vector<float> block(2 * kBlock);
    for (frames = std::min(frames, budget); frames > 0; frames -= kBlock, budget -= kBlock) {
        const bool playing = player.Playing();
        const std::uint32_t before = player.PositionTick();
        player.Render(block.data(), kBlock);
        for (const float sample : block) Require(std::isfinite(sample) && std::fabs(sample) <= 0.95f, "a sample");
        const std::uint32_t after = player.PositionTick();
        Require(after <= timeline.LengthTicks(), "the position past the end");
        Require(after >= before, "the position went back");
        if (!playing) Require(after == before, "the position moved while stopped");
    }
}

std::uint32_t Point(std::uint8_t high, std::uint8_t low, std::uint32_t length) {
    const std::uint32_t share = std::uint32_t(high) << 8 | low;
    return share == 0xFFFF ? length : static_cast<std::uint32_t>(std::uint64_t(length) * share / 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t requests = std::min<std::size_t>(data[0] % 8, (size - 1) / kRequestBytes);
    const std::span script(data + 1, requests * kRequestBytes);
    platform::MidiPlayback piece;
    try {
        piece = platform::MidiPiece::Read(std::span(data, size).subspan(1 + script.size())).playback;
    } catch (const platform::Exception&) {
        return 0;  // not a usable MIDI file: the reader has its own target
    }
    platform::SynthEngine& engine = Engine();
    engine.Reset();
    platform::PiecePlayer player(piece, engine);
    const platform::MidiTimeline& timeline = piece.timeline;
    const std::uint32_t length = timeline.LengthTicks();
    int budget = kMostFrames;
    for (std::size_t i = 0; i < requests; ++i) {
        const std::uint8_t* r = &script[i * kRequestBytes];
        const std::uint32_t from = Point(r[1], r[2], length), to = std::max(from, Point(r[3], r[4], length));
        switch (r[0] % 5) {
            case 0:
                player.Play(std::nullopt, std::nullopt);
                break;
            case 1:
                player.Play(from, std::nullopt);
                break;
            case 2:
                player.Play(std::nullopt, to);
                break;
            case 3:
                player.Play(from, to);
                break;
            case 4:
                player.Stop();
                break;
        }
        if (r[0] % 5 == 1 || r[0] % 5 == 3) {
            const std::uint32_t at = player.PositionTick();
            Require(at + 1 >= from && at <= from + 1, "not at the point it was sent to");
        }
        if (r[0] % 5 == 4) Require(!player.Playing(), "playing after a stop");
        Render(player, timeline, (r[0] >> 3) * kBlock * 4, budget);
    }
    // What is left of the piece, if it fits the budget, ends it.
    if (player.Playing() && timeline.TickSeconds(length) - timeline.TickSeconds(player.PositionTick()) < 1.0 &&
        budget >= platform::kSampleRate * 1.1) {
        Render(player, timeline, budget, budget);
        Require(!player.Playing(), "still playing after its end");
    }
    return 0;
}
