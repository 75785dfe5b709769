// FluidSynth opens a SoundFont through these callbacks, at load and again whenever a
// preset's samples are first needed. A name registered with a view opens as that view of
// its file; any other opens as the file it names. Reads go through a shared lock and read
// calls, never stdio.
#include "platform/synth/soundfont_files.h"

#include <fluidsynth.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "platform/exception.h"
#include "platform/files.h"

namespace platform {
namespace {

struct ViewedSoundFont {
    std::string path;
    SoundFontView view;
};

std::mutex views_mutex;
// Never destroyed: engines may go at the program's exit, after the module's statics.
std::map<std::string, std::shared_ptr<const ViewedSoundFont>>& Views() {
    static auto* views = new std::map<std::string, std::shared_ptr<const ViewedSoundFont>>;
    return *views;
}

struct OpenSoundFont {
    OpenSoundFont(const std::string& path, std::shared_ptr<const ViewedSoundFont> viewed)
        : file(path), viewed(std::move(viewed)) {}
    SharedFile file;
    std::shared_ptr<const ViewedSoundFont> viewed;  // null: the file as it is
    std::uint64_t position = 0;
    std::uint64_t Size() const { return viewed ? viewed->view.Size() : file.Size(); }
};

// FluidSynth calls these from C: nothing may be thrown through its frames. A file that
// cannot be opened, or no memory to open it with, is a failure FluidSynth knows (null).
void* OpenSoundFontFile(const char* name) noexcept {
    try {
        std::shared_ptr<const ViewedSoundFont> viewed;
        {
            std::lock_guard lock(views_mutex);
            const auto found = Views().find(name);
            if (found != Views().end()) viewed = found->second;
        }
        return new OpenSoundFont(viewed ? viewed->path : std::string(name), viewed);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Reads through ReadAt, which throws nothing.
int ReadSoundFontFile(void* buffer, fluid_long_long_t count, void* handle) noexcept {
    auto* font = static_cast<OpenSoundFont*>(handle);
    if (count < 0) return FLUID_FAILED;
    const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count));
    const std::size_t got = font->viewed ? font->viewed->view.ReadAt(font->file, font->position, out)
                                         : font->file.ReadAt(font->position, out);
    font->position += got;
    return got == out.size() ? FLUID_OK : FLUID_FAILED;
}

int SeekSoundFontFile(void* handle, fluid_long_long_t offset, int origin) noexcept {
    auto* font = static_cast<OpenSoundFont*>(handle);
    std::int64_t base = 0;
    if (origin == SEEK_CUR) base = static_cast<std::int64_t>(font->position);
    if (origin == SEEK_END) base = static_cast<std::int64_t>(font->Size());
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return FLUID_FAILED;
    if (offset < -base) return FLUID_FAILED;
    font->position = static_cast<std::uint64_t>(base + offset);
    return FLUID_OK;
}

fluid_long_long_t TellSoundFontFile(void* handle) noexcept {
    return static_cast<fluid_long_long_t>(static_cast<OpenSoundFont*>(handle)->position);
}

int CloseSoundFontFile(void* handle) noexcept {
    delete static_cast<OpenSoundFont*>(handle);
    return FLUID_OK;
}

}  // namespace

void InstallFileCallbacks(fluid_sfloader_t* loader) {
    fluid_sfloader_set_callbacks(loader, OpenSoundFontFile, ReadSoundFontFile, SeekSoundFontFile, TellSoundFontFile,
                                 CloseSoundFontFile);
}

SoundFontViewRegistration::SoundFontViewRegistration(const std::string& path, const ProgramSet& programs, bool drums)
    : name_(path) {
    ProgramSet keep = programs;
    keep.set(0);
    SharedFile file(path);
    std::optional<SoundFontView> view = SoundFontView::Keep(file, keep, drums);
    if (!view) return;  // no view: the whole file
    // A name no file has, so that FluidSynth's own loader, tried after ours, fails on it;
    // one of its own for each view, since engines may load the same file.
    static std::atomic<unsigned> serial{0};
    name_ = path + "\n" + std::to_string(++serial);
    std::lock_guard lock(views_mutex);
    Views()[name_] = std::make_shared<const ViewedSoundFont>(ViewedSoundFont{path, std::move(*view)});
    registered_ = true;
}

SoundFontViewRegistration::~SoundFontViewRegistration() {
    if (!registered_) return;
    std::lock_guard lock(views_mutex);
    Views().erase(name_);
}

}  // namespace platform
