// Which SoundFont the music sounds with: the one the person chose, else the one the desktop
// chose, else any General MIDI SoundFont Debian ships; and whether a file is whole enough
// to be handed to FluidSynth at all.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

// Names the person's SoundFont; it comes before the configuration file's.
inline constexpr char kSoundFontVariable[] = "BALLOONSTORY_SOUNDFONT";
// Under $XDG_CONFIG_HOME (else ~/.config): its first line that is neither empty nor a
// comment ("#") names the person's SoundFont.
inline constexpr char kSoundFontSetting[] = "balloonstory/soundfont";

struct SoundFontCandidate {
    std::string path;
    // Chosen by the person: when it is missing, they are told. The system's may be missing
    // without a word: most of them are not installed.
    bool chosen = false;
};

// The SoundFonts to try, in order: the person's (the variable, else the file), then
// `configured` (FluidSynth's default: on Debian the desktop's General MIDI alternative,
// default-GM.sf3), then the General MIDI SoundFonts Debian ships, best first. A file
// reached by two names is tried once, at its first place.
std::vector<SoundFontCandidate> SoundFontOrder(const std::string& configured);

// Throws platform::Exception, its message the reason in a few words, unless `file` begins
// as a SoundFont 2 ("RIFF" ... "sfbk") whose chunks fit it: the RIFF chunk within the
// file, each of its chunks within the RIFF chunk, among them the lists INFO, sdta and pdta,
// and each list's chunks within the list. A file cut short fails this, however little is
// missing.
void CheckSoundFontChunks(ByteSource& file);

}  // namespace platform
