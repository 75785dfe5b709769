// The module folder: only what the program's own run path names, never the current folder.
#include "platform/music/synth_module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

#include "platform/exception.h"
#include "platform/synth/synth_engine.h"

namespace platform {
namespace {

TEST(SynthModuleFolders, TakesOnlyAbsoluteEntriesWithTheProgramsFolderForOrigin) {
    const struct {
        const char* run_path;
        std::vector<std::string> folders;
    } cases[] = {
        {"", {}},
        {"/opt/lib", {"/opt/lib"}},
        // An empty entry, first, last or between, is the current folder to the loader.
        {"/opt/lib:", {"/opt/lib"}},
        {":/opt/lib", {"/opt/lib"}},
        {"/a::/b", {"/a", "/b"}},
        {".", {}},
        {"./lib:lib:../lib", {}},
        {"$ORIGIN/../lib/balloonstory", {"/usr/games/../lib/balloonstory"}},
        {"${ORIGIN}/lib:$ORIGIN", {"/usr/games/lib", "/usr/games"}},
        // Other tokens, or one that only begins like $ORIGIN, are not the program's folder.
        {"$ORIGINAL/lib:$LIB/balloonstory:/x/$PLATFORM", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunPathFolders(c.run_path, "/usr/games"), c.folders) << '"' << c.run_path << '"';
    }
}

// This test program's run path, read from its file, names the build's module folder.
TEST(SynthModuleFolders, AreReadFromTheProgramsFile) {
    const std::vector<std::string> folders = ProgramModuleFolders();
    EXPECT_NE(std::ranges::find(folders, MODULE_BUILD_DIR), folders.end()) << testing::PrintToString(folders);
}

TEST(SynthModuleFolders, OpenTheModuleByItsFullPathAndNothingElse) {
    void* module = OpenFromModuleFolder(kSynthModule);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(dlsym(module, kOpenSynthSymbol), nullptr);
    EXPECT_THROW(OpenFromModuleFolder("libjpeg.so.62"), Exception);
}

}  // namespace
}  // namespace platform
