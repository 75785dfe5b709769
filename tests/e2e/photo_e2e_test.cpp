// Photos as people bring them, in the real program: large progressive ones shown exactly,
// and one the machine has no memory for, which gets a box that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "boxes.h"
#include "jpeg_fixtures.h"
#include "picture_checks.h"
#include "program.h"
#include "session.h"
#include "story_titles.h"
#include "title_observer.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProgram = BALLOONSTORY_EXE;
const std::string kApplicationTitle = "Balloonstory";

// Photos as phones and cameras make them: large, progressive, some in full colour. Every
// coefficient is kept until the last scan (72 MB for each of these), and the window shows
// them as libjpeg's own full decode, stretched.
TEST(PictureOnScreen, LargeProgressivePhotosShowTheStretchedDecode) {
    const struct {
        const char* name;
        fixtures::EncodeOptions options;
    } cases[] = {
        {"24 Mpixels, 4:2:0", {.width = 6000, .height = 4000, .progressive = true, .grain = true}},
        {"12 Mpixels, 4:4:4",
         {.width = 4000, .height = 3000, .h_sampling = 1, .v_sampling = 1, .progressive = true, .grain = true}},
    };
    Session session;
    XClient x(session.display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::Bytes bytes = fixtures::Encode(c.options);
        const auto expected = fixtures::StretchToRgb(fixtures::ReferenceDecode(bytes, false), 400, 400);
        TempDir cwd;
        WritePicture(cwd.path(), bytes);
        RunningProgram program(session, x, {.program = kProgram, .cwd = cwd.path()});
        const WindowId window = program.window();
        const Image shot = WaitForPicture(x, window, expected, 0, 400, 300);
        shot.SavePng(ArtifactDir() / ("picture-photo-" + std::to_string(c.options.width) + ".png"));
        EXPECT_EQ(CountDifferent(shot, expected), 0);
        for (const ClientInfo& client : x.Clients())
            EXPECT_FALSE(client.pid == program.child().pid() && client.window != window) << client.title;
        EXPECT_TRUE(StillRunning(program.child()));
    }
}

// A photo the machine has no memory for: the box says so and how much the picture needs,
// and the story goes on. The program runs with 3 GiB of address space, and the picture, a
// grey 45000 x 45000 progressive one whose file earns the 4 GB of coefficients it declares
// (APP1 segments, holes on disk), cannot get them.
TEST(PictureOnScreen, PictureBeyondTheMachineSaysMemoryIsShortAndTheStoryGoesOn) {
    Session session;
    TempDir cwd;
    std::filesystem::create_directory(cwd.path() / "[]");
    const fixtures::Bytes picture = fixtures::WithFrame(
        fixtures::Encode({.width = 64, .height = 48, .colour = fixtures::Colour::Grey, .progressive = true}), -1, -1,
        45000, 45000);
    fixtures::WriteLargeFile(cwd.path() / "[]" / "balloonpicture.jpeg", picture, 70, 0);
    constexpr std::uint64_t kCoefficients = 5625ULL * 5625 * 128;  // blocks of 8 x 8, 128 bytes each

    XClient x(session.display());
    const std::filesystem::path prlimit = "/usr/bin/prlimit";
    const std::unique_ptr<Child> child =
        session.Launch(prlimit, cwd.path(), {}, {"--as=" + std::to_string(3ULL << 30), kProgram.string()});
    const pid_t pid = child->pid();
    auto window = x.WaitForClient(pid, 15s, [&](const ClientInfo& c) { return c.title != kApplicationTitle; });
    ASSERT_TRUE(window);
    auto box = x.WaitForClient(pid, 15s, [](const ClientInfo& c) { return c.title == kApplicationTitle; });
    ASSERT_TRUE(box);
    BoxFace(x, *box).SavePng(ArtifactDir() / "picture-memory-box.png");
    const std::string needed = std::to_string((kCoefficients + (1 << 20) - 1) >> 20);
    EXPECT_TRUE(SameImage(BoxFace(x, *box), ReferenceFace(session, x, REFERENCE_BOX, kApplicationTitle,
                                                          "JPEG エラー #54: メモリが足りません (この画像には " +
                                                              needed + " MB 要ります)")));

    x.Click(*box, 5, 5);
    x.Keys({"Return"});
    std::vector<std::uint8_t> grey(400 * 400 * 3, 240);
    EXPECT_EQ(CountDifferent(WaitForPicture(x, *window, grey), grey), 0);
    TitleObserver titles(session.display(), *window);
    x.Click(*window, 200, 200);
    EXPECT_TRUE(titles.WaitFor(
        [](const std::vector<TitleChange>& changes) {
            return std::ranges::any_of(changes,
                                       [](const TitleChange& c) { return c.value == ExpectedAfterStep(1).title; });
        },
        3s));
    EXPECT_TRUE(StillRunning(*child));
    child->Stop();
}

}  // namespace
}  // namespace e2e
