// What the command strings report is what the sound server plays: the position that
// `status` gives against a recording of the server's sink, and a `stop` heard at once.
// The commands are sent here, in this process, as the program sends them; the music goes
// through a private sound server whose sink is recorded from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "audio.h"
#include "midi_fixture.h"
#include "platform/music/mmsystem.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 11025;
constexpr int kHop = kRate / 50;

std::string Command(const std::string& command) {
    char reply[64] = "";
    const auto error = platform::mciSendStringA(command.c_str(), reply, sizeof reply, nullptr);
    EXPECT_EQ(error, 0u) << command;
    return reply;
}

// The loudest sample of a stretch of a recording, of full scale.
double Loudest(const std::vector<float>& samples, double from_seconds, double to_seconds) {
    double top = 0;
    const auto from = static_cast<std::size_t>(std::max(0.0, from_seconds) * kRate);
    const auto to = std::min(samples.size(), static_cast<std::size_t>(to_seconds * kRate));
    for (std::size_t i = from; i < to; ++i) top = std::max(top, double(std::fabs(samples[i])));
    return top;
}

class Heard : public ::testing::TestWithParam<SoundServer> {};

TEST_P(Heard, PositionAndStopAreThoseOfTheSoundServer) {
    Session session;
    PulseServer pulse(session, GetParam());
    // The libraries find the server through these, read on first use.
    setenv("XDG_RUNTIME_DIR", session.runtime_dir().c_str(), 1);
    setenv("HOME", session.home().c_str(), 1);
    TempDir work;
    const fs::path midi = work.path() / "piece.mid";
    fs::copy_file(fs::path(SAMPLE_DIR) / "[]" / "xlkfnjxlxr.mid", midi);
    Recording recording(session, session.dir() / "capture.wav", 5ms);

    Command("open " + midi.string() + " alias piece");
    Command("play piece");
    EXPECT_EQ(Command("status piece mode"), "playing");
    // Asked while the piece plays, at moments the recording can be read at.
    std::vector<std::pair<Clock::time_point, int>> positions;
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(i == 0 ? 2500ms : 300ms);
        const auto before = Clock::now();
        const int position = std::stoi(Command("status piece position"));
        positions.push_back({before + (Clock::now() - before) / 2, position});
    }
    Command("close piece");

    // An organ note of eight seconds, which holds its level and ends as soon as the note
    // does, with no reverberation or chorus sent by the piece.
    const fs::path organ = work.path() / "organ.mid";
    fixture::Write(organ,
                   fixture::Smf(0, 480, {{0x00, 0xB0, 91,   0,    0x00, 0xB0, 93, 0, 0x00, 0xC0, 19,   0x00, 0x90,
                                          60,   100,  0x81, 0xF0, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}}));
    Command("open " + organ.string() + " alias organ");
    Command("play organ");
    std::this_thread::sleep_for(2500ms);
    Command("stop organ");
    const auto stopped = Clock::now();
    EXPECT_EQ(Command("status organ mode"), "stopped");
    std::this_thread::sleep_for(1000ms);
    const fs::path capture = recording.Stop();
    Command("close organ");

    const auto reference = LoadMono(RenderMidi(midi, session.dir() / "reference.wav"), kRate, 3);
    const auto heard = LoadMono(capture, kRate, 60);
    const Alignment start = AlignSamples(reference, heard, kHop, 4 * kRate);
    ASSERT_GT(start.correlation, 0.8) << "the piece was not found in the recording";
    // The recording's time of a moment, and the piece's time heard then.
    const auto at = [&](Clock::time_point t) {
        return std::chrono::duration<double>(t - recording.SampleZero()).count();
    };
    const auto piece_at = [&](Clock::time_point t) { return at(t) - double(start.lag) / kRate; };
    for (const auto& [when, position] : positions) {
        const double off = position / 1000.0 - piece_at(when);
        std::cout << "figure: reported " << position << " ms, heard " << std::lround(piece_at(when) * 1000)
                  << " ms of the piece\n";
        // Within a block (46 ms) and the recording's own blocks; the sound server holds up to
        // half a second of what was rendered.
        EXPECT_LT(std::fabs(off), 0.08) << "reported " << position << " ms";
    }
    const double playing = Loudest(heard, at(stopped) - 0.6, at(stopped) - 0.1);
    const double after_stop = Loudest(heard, at(stopped) + 0.4, at(stopped) + 0.9);
    std::cout << "figure: loudest " << playing << " before the stop, " << after_stop << " from 400 ms after it\n";
    EXPECT_GT(playing, 0.05);
    // The stop lets the organ's note go with its own release, 12 dB down 300 ms later and
    // still falling; an organ that played on for what the server held would then only
    // begin it.
    EXPECT_LT(after_stop, playing * 0.2) << "the music went on after the stop";
}

INSTANTIATE_TEST_SUITE_P(Music, Heard, ::testing::Values(SoundServer::PulseAudio, SoundServer::PipeWire),
                         [](const auto& info) {
                             return std::string(info.param == SoundServer::PipeWire ? "PipeWire" : "PulseAudio");
                         });

}  // namespace
}  // namespace e2e
