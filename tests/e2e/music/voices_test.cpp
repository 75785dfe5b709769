// A pedalled passage played by the program's sequencer and its FluidSynth module, into the
// engine's raw file output, set sample for sample beside FluidSynth alone with its own 256
// voices: where FluidSynth keeps every note, the program must keep them all too.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "fluidsynth_alone.h"
#include "midi_fixture.h"
#include "platform/music/midi_sequencer.h"
#include "platform/synth/limiter.h"
#include "test_soundfont.h"

namespace e2e {
namespace {

using fixture::Bytes;

// The electric grand piano (two voices a note) with the sustain pedal down: 40 keys struck a
// sixteenth apart (62.5 ms), each let go at once, so that the pedal holds all of them; the
// pedal up a second after the last.
Bytes PedalledPassage() {
    Bytes t = {0x00, 0xC0, 2, 0x00, 0xB0, 64, 127};
    for (std::uint8_t key = 44; key < 84; ++key) t.insert(t.end(), {0x00, 0x90, key, 50, 0x3C, 0x80, key, 0});
    t.insert(t.end(), {0x87, 0x40, 0xB0, 64, 0, 0x87, 0x40, 0xFF, 0x2F, 0x00});
    return fixture::Smf(0, 480, {t});
}

std::vector<std::int16_t> RawSamples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// FluidSynth alone through the limiter the engine has, as the output takes it.
std::vector<std::int16_t> AloneLimited(const platform::MidiPlayback& piece, double seconds) {
    std::vector<float> stereo = RenderAloneFloat(piece, seconds);
    std::vector<float> left(stereo.size() / 2), right(stereo.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = stereo[2 * i];
        right[i] = stereo[2 * i + 1];
    }
    platform::Limiter limiter(platform::kSampleRate);
    limiter.Process(left.data(), right.data(), static_cast<int>(left.size()));
    for (std::size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
    }
    return SixteenBits(stereo);
}

TEST(Voices, APedalledPassageSoundsAsFluidSynthWithAllItsVoices) {
    const platform::MidiPlayback piece = platform::MidiPiece::Read(PedalledPassage()).playback;
    ASSERT_EQ(piece.most_notes_at_once, 40u);
    fixture::TempDir dir;
    platform::SynthOutput output;
    output.drivers = {"file"};
    output.soundfonts = {test_support::kTestSoundFont};  // the one FluidSynth alone loads
    output.file_name = (dir.path() / "out.raw").string();
    {
        platform::MidiSequencer sequencer(piece, output);
        sequencer.Play(std::nullopt, std::nullopt);
        sequencer.WaitUntilDone();
    }
    const std::vector<std::int16_t> heard = RawSamples(output.file_name);
    const double seconds = piece.timeline.LengthMs() / 1000.0;
    const std::vector<std::int16_t> alone = AloneLimited(piece, seconds);
    ASSERT_GE(heard.size(), alone.size());
    // Voices are summed in another order with fewer of them: a unit of the last bit at most.
    int differs = 0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < alone.size(); ++i) {
        const int d = std::abs(int(heard[i]) - int(alone[i]));
        if (d > differs) {
            differs = d;
            where = i / 2;
        }
    }
    std::cout << "figure: largest difference " << differs << " at " << double(where) / platform::kSampleRate << " s\n";
    EXPECT_LE(differs, 1);
}

}  // namespace
}  // namespace e2e
