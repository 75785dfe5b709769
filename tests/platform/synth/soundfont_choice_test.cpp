/*
 * Checks how SoundFonts are ordered and vetted: the person's choice from an environment variable
 * or a setting file comes first, then the desktop's configured file, then Debian's own. Each order
 * case rewrites the environment through ScopedVariable and writes its setting file into a fresh
 * temporary folder before calling SoundFontOrder. In the table, a leading "@" stands for that
 * folder. The chunk cases feed fixture bytes, altered by Changed, Cut or Grown, to
 * CheckSoundFontChunks, and each expects either acceptance or an error whose text contains a given
 * phrase.
 */
#include "platform/synth/soundfont_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "soundfont_fixture.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fixture = soundfont_fixture;
using platform::SoundFontCandidate;

// Expected among Debian's own in every order, used as the target of the link test, and the one
// font the last test checks without first looking for it on disk.
constexpr char kTimGm[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Sets an environment variable (nullopt: unsets it) for the test's scope.
class ScopedVariable {
public:
    // The old value is saved before anything changes; old_ stays empty when the variable was
    // unset, so the destructor unsets it again. Only the pointer name_ is kept, so the string
    // passed in must outlive this object.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    // A copy would restore the variable a second time and could overwrite whatever the other copy
    // had restored.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// One row of the parameterized order test; an empty optional means the variable is unset or the
// setting file is absent.
struct OrderCase {
    const char* name;
    std::optional<std::string> variable;        // BALLOONSTORY_SOUNDFONT
    std::optional<std::string> config_home;     // XDG_CONFIG_HOME, "@" standing for the test's folder
    std::optional<std::string> setting;         // written to <folder>/config/balloonstory/soundfont
    std::optional<std::string> first_expected;  // "@" standing for the test's folder; none: the configured one
};

// Example: in HomeOfATilde, HOME is <folder>/home, so the setting "~/fonts/a.sf2" is expected back
// as <folder>/home/fonts/a.sf2.
const OrderCase kOrderCases[] = {
    {"TheVariableComesFirst", "/fonts/mine.sf2", "@/config", "/fonts/other.sf2", "/fonts/mine.sf2"},
    {"AnEmptyVariableIsNone", "", "@/config", "/fonts/other.sf2", "/fonts/other.sf2"},
    {"TheFirstLineThatIsNoComment", std::nullopt, "@/config", "\n# the piano one\n  /fonts/a.sf2  \r\n/fonts/b.sf2\n",
     "/fonts/a.sf2"},
    {"HomeOfATilde", std::nullopt, "@/config", "~/fonts/a.sf2\n", "@/home/fonts/a.sf2"},
    {"ARelativeLineFromTheSettingsFolder", std::nullopt, "@/config", "a.sf2", "@/config/balloonstory/a.sf2"},
    {"WithoutXdgConfigHomeUnderHome", std::nullopt, std::nullopt, "/fonts/a.sf2", "/fonts/a.sf2"},
    {"ARelativeXdgConfigHomeIsIgnored", std::nullopt, "config", "/fonts/a.sf2", "/fonts/a.sf2"},
    {"NoSettingFile", std::nullopt, "@/config", std::nullopt, std::nullopt},
    {"OnlyComments", std::nullopt, "@/config", "# /fonts/a.sf2\n\n", std::nullopt},
};

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class SoundFontOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SoundFontOrder, ThePersonsChoiceThenTheDesktopsThenDebians) {
    const OrderCase& c = GetParam();
    test_support::TempDir dir;
    // Replaces only a leading "@", turning "@/config" into "<folder>/config"; any other text is
    // returned as it is.
    auto here = [&](std::string text) {
        if (text.starts_with("@")) text = dir.path().string() + text.substr(1);
        return text;
    };
    // Without XDG_CONFIG_HOME the setting is looked for under HOME/.config.
    const fs::path config = c.config_home && c.config_home->starts_with("@") ? fs::path(here(*c.config_home))
                                                                             : dir.path() / "home" / ".config";
    // For a relative XDG_CONFIG_HOME such as "config", the file goes under HOME/.config, so the
    // case passes only if that relative value is ignored.
    fs::create_directories(config / "balloonstory");
    if (c.setting) std::ofstream(config / "balloonstory" / "soundfont") << *c.setting;
    ScopedVariable variable(platform::kSoundFontVariable, c.variable);
    ScopedVariable config_home("XDG_CONFIG_HOME", c.config_home ? std::optional(here(*c.config_home)) : std::nullopt);
    // HOME always points into the folder, so both the tilde and the .config fallback resolve
    // there.
    ScopedVariable home("HOME", (dir.path() / "home").string());

    const std::string configured = "/usr/share/sounds/sf3/default-GM.sf3";
    const std::vector<SoundFontCandidate> order = platform::SoundFontOrder(configured);
    ASSERT_GE(order.size(), 2u);
    std::size_t next = 0;
    // With no expected first entry, the configured file must come first.
    if (c.first_expected) {
        EXPECT_EQ(order[0].path, here(*c.first_expected));
        EXPECT_TRUE(order[0].chosen);
        next = 1;
    }
    EXPECT_EQ(order[next].path, configured);
    EXPECT_FALSE(order[next].chosen);
    // Debian's own come last, TimGM6mb among them, none of them the person's.
    EXPECT_EQ(std::count_if(order.begin(), order.end(), [](const auto& f) { return f.path == kTimGm; }), 1);
    // After the person's choice, no entry may be marked chosen.
    EXPECT_EQ(
        std::count_if(order.begin() + static_cast<long>(next), order.end(), [](const auto& f) { return f.chosen; }), 0);
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(SoundFontChoice, SoundFontOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The desktop's choice is a link to one of Debian's SoundFonts; the person may name it too.
TEST(SoundFontChoice, AFileReachedByTwoNamesIsTriedOnceAtItsFirstPlace) {
    test_support::TempDir dir;
    const fs::path link = dir.path() / "default-GM.sf2";
    // The link reaches TimGM6mb, which is also passed in as the configured file.
    fs::create_symlink(kTimGm, link);
    ScopedVariable variable(platform::kSoundFontVariable, link.string());
    const auto order = platform::SoundFontOrder(kTimGm);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order[0].path, link.string());
    EXPECT_TRUE(order[0].chosen);
    // TimGM6mb appears only under the link's name, at first place; it is not repeated among the
    // configured or Debian's entries.
    EXPECT_EQ(std::count_if(order.begin(), order.end(), [](const auto& f) { return f.path == kTimGm; }), 0);
}

// The file with one byte changed at `at` (a size, a name), or cut to `keep` bytes.
std::vector<std::uint8_t> Changed(std::vector<std::uint8_t> file, std::size_t at, std::uint8_t value) {
    // at() throws if the offset is past the end, so a bad offset fails loudly instead of writing
    // out of bounds.
    file.at(at) = value;
    return file;
}
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> file, std::size_t keep) {
    file.resize(keep);
    return file;
}
std::vector<std::uint8_t> Grown(std::vector<std::uint8_t> file, std::size_t more) {
    file.resize(file.size() + more, 0);
    return file;
}

struct ChunkCase {
    const char* name;
    std::vector<std::uint8_t> file;
    // Matched as a substring of the exception's message.
    const char* reason;  // nullptr: offered
};

TEST(SoundFontChoice, OnlyFilesWhoseChunksFitAreOffered) {
    // The preset data sits at the end of the file, so its offset is the file size minus its own
    // size.
    const auto whole = fixture::File({{0, 0}, {0, 5}});
    const auto pdta_at = whole.size() - fixture::PresetData({{0, 0}, {0, 5}}).size();
    // The preset data's first chunk (phdr) claims 64 KiB more than the list holds.
    auto overrun = whole;
    // Incrementing the third byte of phdr's little-endian size, at offset 16, adds 65536 to the
    // size it claims.
    ++overrun[pdta_at + 18];
    // In the LIST case, byte 19 is the high byte of the first LIST size; setting it to 0x7F makes
    // that size roughly 2 GiB.
    const ChunkCase cases[] = {
        {"whole", whole, nullptr},
        {"with bytes after its RIFF chunk", Grown(whole, 3), nullptr},
        {"its last byte cut", Cut(whole, whole.size() - 1), "cut short: 1 of its"},
        {"cut inside its samples", Cut(whole, 100), "cut short"},
        {"only its 12 bytes of header", Cut(whole, 12), "cut short"},
        {"empty", {}, "not a SoundFont"},
        {"a RIFF file of another kind", Changed(whole, 8, 'X'), "not a SoundFont"},
        {"no RIFF", Changed(whole, 0, 'X'), "not a SoundFont"},
        {"a list that runs past the RIFF chunk", Changed(whole, 19, 0x7F), "its chunk LIST runs"},
        {"a chunk that runs past its list", overrun, "past the end of its list pdta"},
        {"no preset data", fixture::File(std::vector<std::uint8_t>{}), "it has no pdta list"},
    };
    for (const ChunkCase& c : cases) {
        platform::MemorySource source(c.file);
        if (!c.reason) {
            EXPECT_NO_THROW(platform::CheckSoundFontChunks(source)) << c.name;
            continue;
        }
        try {
            platform::CheckSoundFontChunks(source);
            // Reached only when the check accepted a file it should have refused.
            ADD_FAILURE() << c.name << ": offered";
        } catch (const platform::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(SoundFontChoice, DebiansSoundFontsAreOffered) {
    for (const char* path :
         {kTimGm, "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"}) {
        // Only TimGM6mb is required; the other two are skipped when they are not installed.
        if (path != std::string(kTimGm) && !fs::exists(path)) continue;  // installed for the benchmarks
        // The same check runs here on a file on disk, where the other test used bytes in memory.
        platform::SharedFile file(path);
        EXPECT_NO_THROW(platform::CheckSoundFontChunks(file)) << path;
    }
}

}  // namespace
