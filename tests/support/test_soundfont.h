// The SoundFont every test and benchmark hears and compares with. The program is told it
// through its own setting (the variable below), so what it plays does not follow whatever
// the machine's desktop chose, and FluidSynth's renderings load the same file.
#pragma once

#include <string>

namespace test_support {

// Installed with the tests' packages (scripts/install-deps --test).
inline constexpr char kTestSoundFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// "BALLOONSTORY_SOUNDFONT=<path>", for a program's environment.
inline std::string SoundFontSetting(const std::string& path = kTestSoundFont) {
    return "BALLOONSTORY_SOUNDFONT=" + path;
}

}  // namespace test_support
