// The SoundFont view: the first 16 input bytes choose the programs kept, the rest is the
// file. A view that is made must read whole, agree with itself from any offset, keep the
// file's bytes before its preset data, and cut again to nothing more. FluidSynth judges
// what it holds: where FluidSynth loads the file, it loads the view too and finds in it
// exactly the file's presets of the kept programs.
#include <fluidsynth.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/synth/soundfont_view.h"

using fuzz::Require;

namespace {

// FluidSynth reads the files it is given from memory, by these names; names under
// /dev/null can be no file, so its own loaders, tried after ours, find nothing.
constexpr char kWholeName[] = "/dev/null/whole";
constexpr char kViewName[] = "/dev/null/view";
std::span<const std::uint8_t> whole_file, view_file;

struct OpenBytes {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

void* Open(const char* name) {
    if (std::strcmp(name, kWholeName) == 0) return new OpenBytes{whole_file};
    if (std::strcmp(name, kViewName) == 0) return new OpenBytes{view_file};
    return nullptr;
}

int Read(void* buffer, fluid_long_long_t count, void* handle) {
    auto* file = static_cast<OpenBytes*>(handle);
    if (count < 0 || static_cast<std::uint64_t>(count) > file->bytes.size() - file->position) return FLUID_FAILED;
    std::memcpy(buffer, file->bytes.data() + file->position, static_cast<std::size_t>(count));
    file->position += static_cast<std::size_t>(count);
    return FLUID_OK;
}

int Seek(void* handle, fluid_long_long_t offset, int origin) {
    auto* file = static_cast<OpenBytes*>(handle);
    fluid_long_long_t base = 0;
    if (origin == SEEK_CUR) base = static_cast<fluid_long_long_t>(file->position);
    if (origin == SEEK_END) base = static_cast<fluid_long_long_t>(file->bytes.size());
    if (base + offset < 0 || static_cast<std::uint64_t>(base + offset) > file->bytes.size()) return FLUID_FAILED;
    file->position = static_cast<std::size_t>(base + offset);
    return FLUID_OK;
}

fluid_long_long_t Tell(void* handle) {
    return static_cast<fluid_long_long_t>(static_cast<OpenBytes*>(handle)->position);
}

int Close(void* handle) {
    delete static_cast<OpenBytes*>(handle);
    return FLUID_OK;
}

fluid_synth_t* Synth() {
    static fluid_synth_t* synth = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, nullptr, nullptr);
        fluid_settings_t* settings = new_fluid_settings();
        fluid_settings_setint(settings, "synth.lock-memory", 0);
        // Samples are read when a preset is first played, which never happens here: loading
        // them all at once runs an OpenMP team that makes each input take many times longer.
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
        fluid_synth_t* made = new_fluid_synth(settings);
        fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
        fluid_sfloader_set_callbacks(loader, Open, Read, Seek, Tell, Close);
        fluid_synth_add_sfloader(made, loader);
        return made;
    }();
    return synth;
}

using Preset = std::tuple<int, int, std::string>;  // bank, program, name

// The presets FluidSynth finds in the file of that name, sorted; nothing when it refuses it.
std::optional<std::vector<Preset>> PresetsOf(const char* name) {
    fluid_synth_t* synth = Synth();
    const int id = fluid_synth_sfload(synth, name, 0);
    if (id == FLUID_FAILED) return std::nullopt;
    std::vector<Preset> presets;
    fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth, id);
    fluid_sfont_iteration_start(font);
    while (fluid_preset_t* preset = fluid_sfont_iteration_next(font))
        presets.emplace_back(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset),
                             fluid_preset_get_name(preset));
    fluid_synth_sfunload(synth, id, 0);
    std::sort(presets.begin(), presets.end());
    return presets;
}

}  // namespace

// FluidSynth, the judge here, leaks 48 bytes inside its own SoundFont loader on some
// malformed files (regression fluidsynth-loader-leak); its leaks are not what is tested.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfluidsynth.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kProgramBytes = 16;
    if (size < kProgramBytes) return 0;
    platform::ProgramSet programs;
    for (std::size_t i = 0; i < programs.size(); ++i) programs[i] = (data[i / 8] >> (i % 8)) & 1;
    const std::span<const std::uint8_t> file(data + kProgramBytes, size - kProgramBytes);
    platform::MemorySource source(file);
    const auto view = platform::SoundFontView::Keep(source, programs);
    if (!view) return 0;

    std::vector<std::uint8_t> viewed(view->Size());
    Require(view->ReadAt(source, 0, viewed) == viewed.size(), "the view does not read whole");
    Require(viewed.size() <= file.size(), "the view is larger than its file");
    std::vector<std::uint8_t> tail(viewed.size() / 3 + 1);
    const std::size_t got = view->ReadAt(source, viewed.size() - tail.size(), tail);
    Require(got == tail.size() && std::equal(tail.begin(), tail.end(), viewed.end() - static_cast<long>(tail.size())),
            "a read from within differs");
    Require(std::memcmp(viewed.data(), file.data(), 4) == 0 && std::memcmp(viewed.data() + 8, file.data() + 8, 4) == 0,
            "the header changed");

    // The view holds only kept presets: cutting it again keeps them all, so gives nothing.
    platform::MemorySource again(viewed);
    Require(!platform::SoundFontView::Keep(again, programs), "the view still holds presets to cut");

    whole_file = file;
    view_file = viewed;
    const auto in_file = PresetsOf(kWholeName);
    if (!in_file) return 0;
    const auto in_view = PresetsOf(kViewName);
    Require(in_view.has_value(), "FluidSynth loads the file but not its view");
    std::vector<Preset> expected;
    for (const Preset& preset : *in_file) {
        const int program = std::get<1>(preset);
        if (program < static_cast<int>(programs.size()) && programs[static_cast<std::size_t>(program)])
            expected.push_back(preset);
    }
    Require(*in_view == expected, "the view's presets are not the file's presets of the kept programs");
    return 0;
}
