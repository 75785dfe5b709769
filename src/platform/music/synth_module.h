// Where the synthesizer's module is loaded from: the program's own module folder, which
// the program's run path names, and nowhere else.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folders of a run path as the loader reads them for the program (`run_path`, entries
// separated by ':'), `origin` put for $ORIGIN; entries that would be taken from the
// current folder (empty, ".", relative) and those naming other tokens are left out.
std::vector<std::string> RunPathFolders(const std::string& run_path, const std::string& origin);

// The program's own run path as its file states it (DT_RUNPATH, else DT_RPATH), expanded
// by RunPathFolders with the program's folder for $ORIGIN.
std::vector<std::string> ProgramModuleFolders();

// Opens the module file `name` from the first of ProgramModuleFolders() that holds one
// that loads, by its full path. Never through a search path: the environment's library
// path may name the current folder (an empty entry), and dlopen searches the run path of
// its caller, which under AddressSanitizer is the sanitizer's library. Throws
// platform::Exception when no folder does.
void* OpenFromModuleFolder(const char* name);

}  // namespace platform
