// A piece through the program's own sequencer and FluidSynth, without a sound server: the
// engine's file output (which keeps real time), set beside three renderings by FluidSynth
// alone: its own player on the file; its player on the file's exact time (what the reader
// makes of it, written with one tempo and 7.8 us ticks); and its synthesizer with nothing of
// ours, handed each message of the piece between two renders at the message's frame, as
// our sequencer does. Prints the correlations of RMS envelopes in 20 ms frames, each pair
// aligned within a second either way, and keeps the renderings in the folder given.
// Without a file it plays a phrase of seven vibraphone notes, each note's end and the next
// one's beginning on the same tick, whose ticks are 64 frames, one block of FluidSynth's.
// FluidSynth's player, whose clock counts whole milliseconds, hands some of its notes over a
// block later than their frames, and that alone parts it from FluidSynth alone and our
// sequencer (0.978). The last lines show both halves of that: FluidSynth alone, handed the
// player's messages at the blocks where the player handed them, renders as the player does,
// to the sample; and the phrase with any one note one tick later is 0.978-0.991 like the
// phrase as written, as the voices still sounding add up or cancel by their phase.
// Usage: offline_render FOLDER [MIDI file] [seconds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "audio.h"
#include "fluidsynth_alone.h"
#include "midi_meaning.h"
#include "platform/files.h"
#include "platform/music/midi_sequencer.h"
#include "process.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

double Likeness(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    return EitherWayCorrelation(a, b, 44100 / 50, 44100);
}

// Vibraphone at 441 ticks a quarter and 640000 us a quarter, a tick of exactly 64 frames:
// E D C D E E E, each note's end and the next one's beginning at the same tick; note
// `late_note` (1 to 7; 0: none) one tick after its place.
fixture::Bytes RepeatedNotes(int late_note = 0) {
    fixture::Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x09, 0xC4, 0x00, 0x00, 0xC0, 0x0B, 0x00, 0x90, 64, 127};
    int previous = 64, note = 1;
    std::uint32_t owed = 0;
    for (const auto& [delta, pitch] : {std::pair{331, 62}, {110, 60}, {220, 62}, {220, 64}, {220, 64}, {220, 64}}) {
        const std::uint32_t shift = ++note == late_note ? 1 : 0;
        fixture::PutVariable(track, static_cast<std::uint32_t>(delta) + shift - owed);
        owed = shift;
        track.insert(track.end(), {0x80, std::uint8_t(previous), 64, 0x00, 0x90, std::uint8_t(pitch), 127});
        previous = pitch;
    }
    fixture::PutVariable(track, 220 - owed);
    track.insert(track.end(), {0x80, std::uint8_t(previous), 64, 0x64, 0xFF, 0x2F, 0x00});
    return fixture::Smf(0, 441, {track});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: offline_render FOLDER [MIDI file] [seconds]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    fs::path midi = argc > 2 ? fs::path(argv[2]) : dir / "repeated-notes.mid";
    if (argc <= 2) fixture::Write(midi, RepeatedNotes());
    const double seconds = argc > 3 ? std::stod(argv[3]) : 4;

    const auto piece = platform::MidiPiece::Read(platform::ReadWholeFile(midi.string()));
    fixture::Write(dir / "exact.mid", fixture::PlainFile(piece.playback));
    auto exact = LoadSamples(RenderMidi(dir / "exact.mid", dir / "exact.wav"));
    auto player = LoadSamples(RenderMidi(midi, dir / "player.wav"));
    {
        platform::SynthOutput output;
        output.drivers = {"file"};
        output.file_name = (dir / "sequencer.raw").string();
        platform::MidiSequencer sequencer(piece.playback, output);
        sequencer.Play(std::nullopt, std::nullopt);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    Child(LaunchOptions{{"/usr/bin/sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2",
                         (dir / "sequencer.raw").string(), (dir / "sequencer.wav").string()},
                        dir,
                        {"PATH=/usr/bin:/bin"},
                        {},
                        {}})
        .WaitExit(std::chrono::seconds(60));
    auto ours = LoadSamples(dir / "sequencer.wav");
    auto alone = RenderAlone(piece.playback, seconds);
    const std::size_t n = std::min({ours.size(), exact.size(), player.size(), alone.size()});
    for (auto* rendering : {&ours, &exact, &player, &alone}) rendering->resize(n);
    std::printf(
        "%s, %.1f s: sequencer against FluidSynth alone %.3f, against the exact time %.3f, against FluidSynth's "
        "player %.3f; FluidSynth alone against the exact time %.3f, against its player %.3f; FluidSynth's player "
        "against the exact time %.3f\n",
        midi.filename().c_str(), double(n) / 2 / 44100, Likeness(alone, ours), Likeness(exact, ours),
        Likeness(player, ours), Likeness(exact, alone), Likeness(player, alone), Likeness(exact, player));
    // A clock that only drifts would come out near 1 here: each second may lead or lag on
    // its own by up to a fifth of a second.
    std::printf("FluidSynth alone against its player with each second aligned on its own: %.3f\n",
                SegmentedCorrelation(Mono(player), Mono(alone), 44100 / 50, 44100, 44100 / 5));
    const PlayerAndAlone same_blocks = RenderPlayerThenAlone(midi, seconds);
    std::printf(
        "FluidSynth alone handed its player's channel messages at the player's blocks, against its player: %s\n",
        same_blocks.player == same_blocks.alone
            ? "the same to the sample"
            : std::to_string(Likeness(same_blocks.player, same_blocks.alone)).c_str());
    if (argc <= 2) {
        std::printf("the phrase by FluidSynth alone against the same with one note one tick (64 frames) later:");
        for (int note = 2; note <= 7; ++note) {
            const auto late = platform::MidiPiece::Read(RepeatedNotes(note));
            std::printf(" note %d %.3f%s", note, Likeness(alone, RenderAlone(late.playback, seconds)),
                        note < 7 ? "," : "\n");
        }
    }
    return 0;
}
