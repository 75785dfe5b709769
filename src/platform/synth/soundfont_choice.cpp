// The order follows what FluidSynth's own users get: the person's choice first, then
// FluidSynth's configured default, which Debian points at the General MIDI alternative the
// administrator (or the package with the highest priority) chose.
#include "platform/synth/soundfont_choice.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Debian's General MIDI SoundFonts, the alternatives first (the desktop's, then the one for
// programs made for MuseScore's SoundFont), then the files by the priority Debian gives each
// as the desktop's (MuseScore_General_Full.sf2 70, its sf3 60, FluidR3_GM and
// MuseScore_General_Lite 50, FluidR3Mono_GM 30, TimGM6mb 20).
constexpr const char* kDebianSoundFonts[] = {
    "/usr/share/sounds/sf3/default-GM.sf3",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/MuseScore_General.sf3",
    "/usr/share/sounds/sf2/MuseScore_General_Full.sf2",
    "/usr/share/sounds/sf3/MuseScore_General_Full.sf3",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf3/FluidR3_GM.sf3",
    "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
    "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
};

// A configuration file is a line or two; anything larger is not one.
constexpr std::size_t kMostSettingBytes = 64 * 1024;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path ConfigHome() {
    // As freedesktop.org's base directories have it: a relative XDG_CONFIG_HOME is ignored.
    const fs::path config = Variable("XDG_CONFIG_HOME");
    if (config.is_absolute()) return config;
    const std::string home = Variable("HOME");
    return home.empty() ? fs::path() : fs::path(home) / ".config";
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The path the setting's file names: "~/" is the home folder, and a relative path is taken
// from the file's own folder, as the person sees it when they write it.
std::optional<std::string> SettingFileChoice() {
    const fs::path config = ConfigHome();
    if (config.empty()) return std::nullopt;
    const fs::path setting = config / kSoundFontSetting;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadWholeFile(setting.string(), kMostSettingBytes);
    } catch (const Exception&) {
        return std::nullopt;  // no setting (the usual case), or none that can be read
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("~/")) return (fs::path(Variable("HOME")) / line.substr(2)).string();
        return (setting.parent_path() / line).string();  // an absolute line stays as it is
    }
    return std::nullopt;
}

// One key for every name of a file: symbolic links followed where they lead.
std::string FileKey(const std::string& path) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(path, error);
    return error ? fs::absolute(path, error).lexically_normal().string() : real.string();
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// A chunk's header (and a list's type, 12 bytes in all) at `at`, which must lie before `end`.
void ReadHeader(ByteSource& file, std::uint64_t at, std::uint64_t end, std::span<std::uint8_t> header) {
    if (at + header.size() > end || file.ReadAt(at, header) != header.size()) {
        file.ThrowIfReadFailed();
        throw Exception("cut short inside its chunks");
    }
}

std::string ChunkName(const std::uint8_t* header) {
    std::string name(reinterpret_cast<const char*>(header), 4);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return name;
}

// Walks the chunks from `at` to `end`; calls `list` with each LIST chunk's type and extent.
template <typename OnList>
void WalkChunks(ByteSource& file, std::uint64_t at, std::uint64_t end, const char* within, OnList list) {
    while (at < end) {
        std::uint8_t header[8];
        ReadHeader(file, at, end, header);
        const std::uint64_t chunk_end = at + sizeof header + Get32(header + 4);
        if (chunk_end > end)
            throw Exception("its chunk " + ChunkName(header) + " runs " + std::to_string(chunk_end - end) +
                            " bytes past the end of " + within);
        if (std::memcmp(header, "LIST", 4) == 0) {
            std::uint8_t type[12];
            ReadHeader(file, at, chunk_end, type);
            list(ChunkName(type + 8), at + sizeof type, chunk_end);
        }
        // No pad byte after a chunk of odd size: FluidSynth reads none, and SoundFonts are
        // written without (the lossy ones among Debian's).
        at = chunk_end;
    }
}

}  // namespace

void CheckSoundFontChunks(ByteSource& file) {
    std::uint8_t head[12];
    if (file.ReadAt(0, head) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "sfbk", 4) != 0) {
        file.ThrowIfReadFailed();
        throw Exception("not a SoundFont");
    }
    const std::uint64_t riff_end = 8 + std::uint64_t{Get32(head + 4)};
    if (riff_end > file.Size())
        throw Exception("cut short: " + std::to_string(riff_end - file.Size()) + " of its " + std::to_string(riff_end) +
                        " bytes are missing");
    std::set<std::string> lists;
    WalkChunks(file, sizeof head, riff_end, "its RIFF chunk",
               [&](const std::string& type, std::uint64_t from, std::uint64_t to) {
                   lists.insert(type);
                   WalkChunks(file, from, to, ("its list " + type).c_str(),
                              [](const std::string&, std::uint64_t, std::uint64_t) {});
               });
    for (const char* needed : {"INFO", "sdta", "pdta"})
        if (!lists.contains(needed)) throw Exception(std::string("it has no ") + needed + " list");
}

std::vector<SoundFontCandidate> SoundFontOrder(const std::string& configured) {
    std::vector<SoundFontCandidate> order;
    std::set<std::string> seen;
    auto add = [&](const std::string& path, bool chosen) {
        if (!path.empty() && seen.insert(FileKey(path)).second) order.push_back({path, chosen});
    };
    const std::string named = Variable(kSoundFontVariable);
    if (!named.empty())
        add(named, true);
    else if (const auto chosen = SettingFileChoice())
        add(*chosen, true);
    add(configured, false);
    for (const char* path : kDebianSoundFonts) add(path, false);
    return order;
}

}  // namespace platform
