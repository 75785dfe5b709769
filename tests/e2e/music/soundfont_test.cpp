// The SoundFont the person chose is the one heard, and one that cannot be used is named on
// standard error while the music sounds with the next: the real program under Xvfb and
// openbox, recorded from a private PulseAudio server's null sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <thread>

#include "audio.h"
#include "session.h"
#include "soundfont_fixture.h"
#include "story_run.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fixture = soundfont_fixture;

constexpr int kRate = 11025;
constexpr int kSeconds = 6;

// A SoundFont of our own that plays every note a fifth higher than it is: whether the piece
// is heard through it, and not through the tests' SoundFont, shows in its pitches. Every
// program of the melodic bank and the drum kit sound the fixture's one looped sample, its
// 80-frame loop at 22050 Hz (275.6 Hz, key 60.9) declared as key 53.9.
void WriteFifthUpSoundFont(const fs::path& path) {
    std::vector<fixture::Preset> presets;
    for (int program = 0; program < 128; ++program) presets.push_back({0, program});
    presets.push_back({128, 0});
    auto pdta = fixture::PresetData(presets);
    const auto shdr = fixture::SubchunkData(pdta, "shdr");
    const auto at =
        static_cast<std::size_t>(std::search(pdta.begin(), pdta.end(), shdr.begin(), shdr.end()) - pdta.begin());
    pdta[at + 40] = 53;                              // the sample's key
    pdta[at + 41] = static_cast<std::uint8_t>(-90);  // and its correction in cents
    const auto file = fixture::File(pdta);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
}

// How alike the pitches of two recordings are, second by second, after aligning them.
double PitchLikeness(const std::vector<float>& heard, int lag, const std::vector<float>& expected) {
    double same = 0;
    for (int s = 0; s < kSeconds - 2; ++s)
        same += Cosine(Chroma(heard, kRate, lag + s * kRate, kRate), Chroma(expected, kRate, s * kRate, kRate)) /
                (kSeconds - 2);
    return same;
}

// How the person names their SoundFont: by the variable, or by the setting's file under
// `config` (relative to the session's home), which XDG_CONFIG_HOME names or HOME implies.
struct ChoiceCase {
    const char* name;
    bool variable;
    const char* config;  // nullptr: none written
    bool xdg_config_home;
};

const ChoiceCase kChoices[] = {
    {"ByTheVariable", true, nullptr, false},
    {"ByTheSettingUnderXdgConfigHome", false, "elsewhere", true},
    {"ByTheSettingUnderHome", false, ".config", false},
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ChosenSoundFont : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChosenSoundFont, IsTheOneHeard) {
    const ChoiceCase& c = GetParam();
    Session session;
    PulseServer pulse(session);
    TempDir work;
    const fs::path midi = PrepareStory(work.path());
    const fs::path font = work.path() / "fifth up.sf2";
    WriteFifthUpSoundFont(font);

    std::vector<std::string> env = {test_support::SoundFontSetting(c.variable ? font.string() : "")};
    if (c.config) {
        const fs::path config = session.home() / c.config;
        fs::create_directories(config / "balloonstory");
        std::ofstream(config / "balloonstory" / "soundfont") << "# mine\n" << font.string() << "\n";
        if (c.xdg_config_home) env.push_back("XDG_CONFIG_HOME=" + config.string());
    }
    Recording recording(session, session.dir() / "capture.wav");
    auto program = session.Launch(BALLOONSTORY_EXE, work.path(), env);
    ASSERT_TRUE(recording.WaitForSound(10s)) << "nothing was heard";
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds + 1));
    const fs::path capture = recording.Stop();
    program->Stop();
    EXPECT_EQ(ReadFile(session.StderrOf(BALLOONSTORY_EXE)), "");

    const auto heard = LoadMono(capture, kRate, 2 * kSeconds);
    const auto chosen =
        LoadMono(RenderMidi(midi, session.dir() / "chosen.wav", platform::kSynthGain, font.string()), kRate, kSeconds);
    const auto usual = LoadMono(RenderMidi(midi, session.dir() / "usual.wav"), kRate, kSeconds);
    // Each rendering found in the recording on its own, then their pitches set beside it.
    const Alignment to_chosen = AlignSamples(chosen, heard, kRate / 10, 6 * kRate);
    const Alignment to_usual = AlignSamples(usual, heard, kRate / 10, 6 * kRate);
    const double like_chosen = PitchLikeness(heard, to_chosen.lag, chosen);
    const double like_usual = PitchLikeness(heard, to_usual.lag, usual);
    std::cout << "figure: envelope correlation with FluidSynth on the chosen SoundFont " << to_chosen.correlation
              << ", on the tests' SoundFont " << to_usual.correlation << "; pitches like the chosen one's "
              << like_chosen << ", like the tests' one's " << like_usual << "\n";
    // A sawtooth's overtones blur its pitch classes: 0.7 to 0.88 where the piece is heard
    // through the chosen SoundFont, against 0.25 to 0.42 for the tests' own.
    EXPECT_GT(to_chosen.correlation, 0.8);
    EXPECT_GT(like_chosen, 0.6);
    EXPECT_LT(like_usual, like_chosen - 0.2);
}

INSTANTIATE_TEST_SUITE_P(SoundFont, ChosenSoundFont, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// A chosen SoundFont that cannot be used: one line names it and why, nothing else is said
// (FluidSynth's DLS loader, handed a file its SoundFont loader refused, would print a GLib
// warning), and the music sounds with the next SoundFont of the order.
struct BrokenCase {
    const char* name;
    void (*make)(const fs::path& path);
    const char* reason;
};

const BrokenCase kBroken[] = {
    {"Missing", [](const fs::path&) {}, "No such file or directory"},
    {"CutShort",
     [](const fs::path& path) {
         fs::copy_file(test_support::kTestSoundFont, path);
         fs::resize_file(path, fs::file_size(path) / 2);
     },
     "cut short"},
    {"NotASoundFont", [](const fs::path& path) { std::ofstream(path) << "a SoundFont, or rather not at all"; },
     "not a SoundFont"},
    {"AFolder", [](const fs::path& path) { fs::create_directory(path); }, "Is a directory"},
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenSoundFont : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSoundFont, IsNamedOnceAndTheNextOneIsHeard) {
    const BrokenCase& c = GetParam();
    Session session;
    PulseServer pulse(session);
    TempDir work;
    PrepareStory(work.path());
    const fs::path font = work.path() / "my font.sf2";
    c.make(font);

    Recording recording(session, session.dir() / "capture.wav");
    auto program = session.Launch(BALLOONSTORY_EXE, work.path(), {test_support::SoundFontSetting(font.string())});
    XClient x(session.display());
    auto window = x.WaitForClient(program->pid(), 15s);
    ASSERT_TRUE(window);
    EXPECT_TRUE(recording.WaitForSound(10s)) << "the next SoundFont was not heard";
    x.SendDeleteWindow(*window);
    const auto status = program->WaitExit(15s);
    ASSERT_TRUE(status) << "the program did not end when its window was closed";
    EXPECT_EQ(status->code, 0);
    const std::string said = ReadFile(session.StderrOf(BALLOONSTORY_EXE));
    const std::string line = std::string(BALLOONSTORY_EXE) + ": SoundFont " + font.string() + " not used: ";
    EXPECT_TRUE(said.starts_with(line) && said.find(c.reason) != std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.ends_with("\n")) << said;
}

INSTANTIATE_TEST_SUITE_P(SoundFont, BrokenSoundFont, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
