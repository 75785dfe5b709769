/*
 * Handles --help, -h and --version itself, printing to standard output and returning 0 before
 * anything else starts. Every other run hands all arguments to TApplication::Main, whose callback
 * creates the main form.
 */
#include <cstdio>
#include <string_view>

#include "platform/forms/application.h"
#include "shell/unit1.h"

namespace {

// A printf format whose one %s takes the program name, so any percent sign added to this text must
// be written as %%.
constexpr const char* kHelp =
    "Usage: %s [-display DISPLAY] [Qt option]...\n"
    "A short picture story in Japanese, told in the window's title bar: each click on the\n"
    "picture takes the next of its 100 steps. The picture and the music are read from the\n"
    "folder [] in the current directory.\n"
    "\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n"
    "  -display DISPLAY  open the X display DISPLAY instead of $DISPLAY\n"
    "Qt's other options (-style, -reverse, ...) are taken by Qt.\n"
    "\n"
    "The music sounds with the SoundFont that BALLOONSTORY_SOUNDFONT names, else the one\n"
    "named by the first line of $XDG_CONFIG_HOME/balloonstory/soundfont (by default\n"
    "~/.config/balloonstory/soundfont), else the desktop's General MIDI SoundFont.\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before anything is started: neither needs a display.
    for (int i = 1; i < argc; ++i) {
        // Arguments before a match, even ones the program would refuse, are only skipped, so
        // "--bogus --help" still prints the help.
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(kHelp, argv[0]);
            return 0;
        }
        if (arg == "--version") {
            std::printf("balloonstory %s\n", BALLOONSTORY_VERSION);
            return 0;
        }
    }
    // Qt's options, such as -display, reach the application unchanged here.
    return platform::TApplication::Main(argc, argv,
                                        [](platform::TApplication& application) { application.CreateForm<TForm1>(); });
}
