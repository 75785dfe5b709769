// A piece through the program's own sequencer and FluidSynth, without a sound server: the
// engine's file output (which keeps real time), set beside three renderings by FluidSynth
// alone: its own player on the file; its player on the file's exact time (what the reader
// makes of it, written with one tempo and 7.8 us ticks); and its synthesizer with nothing of
// ours, handed each message of the piece between two renders at the message's frame, as
// our sequencer does. Prints the correlations of RMS envelopes in 20 ms frames, each pair
// aligned within a second either way, and keeps the renderings in the folder given.
// Without a file it plays a phrase of seven vibraphone notes, each note's end and the next
// one's beginning on the same tick. There FluidSynth's player, which hands the synthesizer
// its messages from inside the rendering, sounds otherwise (0.94) than the same synthesizer
// handed the same messages between renders, which our sequencer matches (1.000).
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

// Vibraphone, 150 bpm at 100 ticks a quarter: E D C D E E E, each note's end and the next
// one's beginning at the same tick.
fixture::Bytes RepeatedNotes() {
    fixture::Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2B, 0x00, 0xC0, 0x0B, 0x00, 0x90, 64, 127};
    int previous = 64;
    for (const auto& [delta, pitch] : {std::pair{75, 62}, {25, 60}, {50, 62}, {50, 64}, {50, 64}, {50, 64}}) {
        fixture::PutVariable(track, static_cast<std::uint32_t>(delta));
        track.insert(track.end(), {0x80, std::uint8_t(previous), 64, 0x00, 0x90, std::uint8_t(pitch), 127});
        previous = pitch;
    }
    track.insert(track.end(), {0x32, 0x80, std::uint8_t(previous), 64, 0x64, 0xFF, 0x2F, 0x00});
    return fixture::Smf(0, 100, {track});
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
    return 0;
}
