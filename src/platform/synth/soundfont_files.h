// SoundFonts as FluidSynth reads them here: through callbacks of ours, and where a piece
// selects only some programs, as a view of the file with only their presets.
#pragma once

#include <string>

#include "platform/synth/soundfont_view.h"

typedef struct _fluid_sfloader_t fluid_sfloader_t;

namespace platform {

// Makes a FluidSynth SoundFont loader open, read and seek its files through our callbacks.
void InstallFileCallbacks(fluid_sfloader_t* loader);

// While it lives, name() opens, through those callbacks, as the view of `path` that keeps
// the presets of `programs` (and program 0), those of the drum kits only with `drums`. A file the view cannot cut has
// no view and is loaded whole: name() is then the path itself. Throws platform::Exception when the file cannot be
// opened.
class SoundFontViewRegistration {
public:
    SoundFontViewRegistration(const std::string& path, const ProgramSet& programs, bool drums);
    ~SoundFontViewRegistration();
    SoundFontViewRegistration(const SoundFontViewRegistration&) = delete;
    SoundFontViewRegistration& operator=(const SoundFontViewRegistration&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool registered_ = false;
};

}  // namespace platform
