// The picture in the real program: what the window shows on true-colour and palette
// screens, and the error box when the picture is not where the program looks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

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
const std::filesystem::path kSamplePicture = std::filesystem::path(SAMPLE_DIR) / "[]" / "balloonpicture.jpeg";
const std::string kApplicationTitle = "Balloonstory";

fixtures::Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Closing the window after a picture failure ends the program as cleanly as ever;
// standard error holds only what the failure said there.
void ExpectCleanExitOnClose(const Session& session, XClient& x, Child& child, WindowId window,
                            const std::string& said = "") {
    x.RequestClose(window);
    const auto status = child.WaitExit(15s);
    ASSERT_TRUE(status) << "still running after its window was closed";
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(ReadFile(session.StderrOf(kProgram)), said);
}

// The program in `cwd`, once its main window is managed.
RunningProgram Start(const Session& session, XClient& x, const std::filesystem::path& cwd) {
    return RunningProgram(session, x, {.program = kProgram, .cwd = cwd});
}

void InstallSamplePicture(const std::filesystem::path& dir) {
    std::filesystem::create_directory(dir / "[]");
    std::filesystem::copy_file(kSamplePicture, dir / "[]" / "balloonpicture.jpeg");
}

TEST(PictureOnScreen, TrueColourShowsTheStretchedDecode) {
    Session session;
    TempDir cwd;
    InstallSamplePicture(cwd.path());
    XClient x(session.display());
    RunningProgram program = Start(session, x, cwd.path());
    const WindowId window = program.window();

    const auto expected = fixtures::StretchToRgb(fixtures::ReferenceDecode(ReadBytes(kSamplePicture), false), 400, 400);
    const Image shot = WaitForPicture(x, window, expected);
    shot.SavePng(ArtifactDir() / "picture-true-colour.png");
    ASSERT_EQ(shot.width, 400);
    ASSERT_EQ(shot.height, 400);
    EXPECT_EQ(CountDifferent(shot, expected), 0);
}

TEST(PictureOnScreen, PaletteScreenShowsTheQuantisedDecode) {
    Session session({.depth = 8});
    TempDir cwd;
    InstallSamplePicture(cwd.path());
    XClient x(session.display());
    RunningProgram program = Start(session, x, cwd.path());
    const WindowId window = program.window();
    ASSERT_EQ(x.ScreenDepth(), 8);

    const auto bytes = ReadBytes(kSamplePicture);
    const auto quantised = fixtures::StretchToRgb(fixtures::ReferenceDecode(bytes, true), 400, 400);
    // Colours the window manager holds may leave a few palette entries to the nearest
    // colour of the screen; the dithering pattern itself must be the quantiser's.
    const Image shot = WaitForPicture(x, window, quantised, 400 * 400 / 20);
    shot.SavePng(ArtifactDir() / "picture-palette-screen.png");
    ASSERT_EQ(shot.width, 400);
    EXPECT_LE(CountDifferent(shot, quantised), 400 * 400 / 20);
    RecordProperty("pixels_off_palette", CountDifferent(shot, quantised));
    std::set<std::array<std::uint8_t, 3>> colours;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) colours.insert(shot.Pixel(x, y));
    EXPECT_LE(colours.size(), 236u);
}

// A desktop that sets Xft.dpi above 96 makes the 400 x 400 window larger in device
// pixels; the picture is sampled straight to them, so its own detail shows.
struct DenseScreen {
    const char* name;
    int dpi;
    int depth;
    int side;  // of the window, in device pixels
};

class PictureOnDenseScreen : public testing::TestWithParam<DenseScreen> {};

TEST_P(PictureOnDenseScreen, ShowsTheDecodeSampledToDevicePixels) {
    const DenseScreen& c = GetParam();
    // Large enough for the window at its place and in its frame: a window reaching past
    // the screen's edge cannot be captured whole.
    Session session({.width = 2048, .height = 1536, .depth = c.depth, .dpi = c.dpi});
    TempDir cwd;
    InstallSamplePicture(cwd.path());
    XClient x(session.display());
    RunningProgram program = Start(session, x, cwd.path());
    const WindowId window = program.window();

    const bool palette = c.depth <= 8;
    const auto expected =
        fixtures::StretchToRgb(fixtures::ReferenceDecode(ReadBytes(kSamplePicture), palette), c.side, c.side);
    // As on the palette screen at the usual density: a few entries may go to the nearest colour.
    const int tolerated = palette ? c.side * c.side / 20 : 0;
    const Image shot = WaitForPicture(x, window, expected, tolerated, c.side);
    shot.SavePng(ArtifactDir() / ("picture-dense-" + std::string(c.name) + ".png"));
    ASSERT_EQ(shot.width, c.side);
    ASSERT_EQ(shot.height, c.side);
    const int different = CountDifferent(shot, expected);
    RecordProperty("pixels_different", different);
    std::printf("%s: %d of %d pixels differ from the decode sampled at %dx%d (%.2f %%)\n", c.name, different,
                c.side * c.side, c.side, c.side, 100.0 * different / (c.side * c.side));
    EXPECT_LE(different, tolerated);
    // The title blinks as at the usual density.
    TitleObserver titles(session.display(), window);
    EXPECT_TRUE(titles.WaitFor(
        [](const std::vector<TitleChange>& changes) {
            return std::ranges::any_of(changes,
                                       [](const TitleChange& c) { return c.value == ExpectedAfterStep(0).title; });
        },
        3s));
}

void PrintTo(const DenseScreen& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Densities, PictureOnDenseScreen,
                         testing::Values(DenseScreen{"twice", 192, 24, 800},
                                         DenseScreen{"one_and_a_half", 144, 24, 600},
                                         DenseScreen{"twice_palette", 192, 8, 800}),
                         [](const testing::TestParamInfo<DenseScreen>& info) { return info.param.name; });

// Files far larger than their picture: the window shows the picture as from the plain
// file, and the program runs on.
TEST(PictureOnScreen, LargeFileShowsItsSmallPicture) {
    constexpr std::uint64_t kGiB = 1ULL << 30;
    const struct {
        const char* name;
        std::uint64_t app1_segments;
        std::uint64_t trailing_zeros;
    } cases[] = {
        {"2 GiB of zeros after the picture", 0, 2 * kGiB},
        {"190 MB of APP1 segments before it", 2900, 0},
    };
    const auto bytes = ReadBytes(kSamplePicture);
    const auto expected = fixtures::StretchToRgb(fixtures::ReferenceDecode(bytes, false), 400, 400);
    Session session;
    XClient x(session.display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cwd;
        std::filesystem::create_directory(cwd.path() / "[]");
        fixtures::WriteLargeFile(cwd.path() / "[]" / "balloonpicture.jpeg", bytes, c.app1_segments, c.trailing_zeros);
        RunningProgram program = Start(session, x, cwd.path());
        const WindowId window = program.window();
        const Image shot = WaitForPicture(x, window, expected);
        EXPECT_EQ(CountDifferent(shot, expected), 0);
        EXPECT_TRUE(StillRunning(program.child()));
    }
}

std::optional<WindowId> WaitForTitled(XClient& x, pid_t pid, const std::string& title) {
    return x.WaitForClient(pid, 15s, [&](const ClientInfo& c) { return c.title == title; });
}

// The face of a standard box of ours with the application title and `text`.
Image ReferenceFace(Session& session, XClient& x, const std::string& text) {
    return ReferenceFace(session, x, REFERENCE_BOX, kApplicationTitle, text);
}

TEST(PictureOnScreen, MissingPictureIsReportedThenTheStoryRunsOnGrey) {
    Session session;
    TempDir elsewhere;  // no "[]" here
    XClient x(session.display());
    const std::unique_ptr<Child> child = session.Launch(kProgram, elsewhere.path());
    const pid_t pid = child->pid();

    auto box = WaitForTitled(x, pid, kApplicationTitle);
    ASSERT_TRUE(box);
    // The box comes before the window: nothing else of the program is mapped yet.
    for (const ClientInfo& c : x.Clients()) EXPECT_FALSE(c.pid == pid && c.window != *box) << c.title;

    // The text, compared with a box of ours showing the expected text in the same session,
    // and, as a control, with one whose text misses the final ".".
    const Image face = BoxFace(x, *box);
    face.SavePng(ArtifactDir() / "picture-missing-box.png");
    auto reference_face = [&](const std::string& text) { return ReferenceFace(session, x, text); };
    EXPECT_TRUE(SameImage(face, reference_face("ファイル []\\balloonpicture.jpeg は開けません.")));
    EXPECT_FALSE(SameImage(face, reference_face("ファイル []\\balloonpicture.jpeg は開けません")));

    // Let the timer tick under the box, then close it.
    std::this_thread::sleep_for(1500ms);
    x.Click(*box, 5, 5);  // focus back from the reference boxes
    x.Keys({"Return"});
    auto window = x.WaitForClient(pid, 15s, [&](const ClientInfo& c) { return c.window != *box; });
    ASSERT_TRUE(window);
    TitleObserver titles(session.display(), *window);
    // The timer has been ticking: the window may be caught in a blink's 60 ms of empty
    // title, after which the story's title comes back. The observer, which listens from
    // before the read, sees that empty title and the one after it; waiting for the last title
    // it has seen to be a text would return at once when it has not yet seen the blink.
    std::string first_title = x.Title(*window);
    if (first_title.empty()) {
        titles.WaitFor(
            [](const std::vector<TitleChange>& changes) {
                const auto blink = std::find_if(changes.rbegin(), changes.rend(),
                                                [](const TitleChange& c) { return c.value.empty(); });
                return blink != changes.rend() && blink != changes.rbegin();
            },
            5s);
        first_title = titles.Changes().back().value;
    }
    EXPECT_FALSE(first_title.empty());
    EXPECT_NE(first_title, kApplicationTitle);

    std::vector<std::uint8_t> grey(400 * 400 * 3, 240);
    const Image shot = WaitForPicture(x, *window, grey);
    shot.SavePng(ArtifactDir() / "picture-missing-window.png");
    EXPECT_EQ(CountDifferent(shot, grey), 0);

    // The story goes on: a click brings the first line.
    x.Click(*window, 200, 200);
    const std::string first_line = ExpectedAfterStep(1).title;
    EXPECT_TRUE(titles.WaitFor(
        [&](const std::vector<TitleChange>& changes) {
            return std::ranges::any_of(changes, [&](const TitleChange& c) { return c.value == first_line; });
        },
        3s))
        << Describe(titles.Changes());
    EXPECT_TRUE(StillRunning(*child));
    // Beside the box, someone at a terminal learns where the program looked and why.
    ExpectCleanExitOnClose(session, x, *child, *window,
                           kProgram.string() + ": cannot read " + elsewhere.path().string() +
                               "/[]/balloonpicture.jpeg: No such file or directory\n");
}

// The box destroyed by another client instead of closed: dismissed all the same, the story
// goes on in its window.
TEST(PictureOnScreen, BoxDestroyedByAnotherClientIsDismissed) {
    Session session;
    TempDir elsewhere;  // no "[]" here
    XClient x(session.display());
    const std::unique_ptr<Child> child = session.Launch(kProgram, elsewhere.path());
    const auto box = WaitForTitled(x, child->pid(), kApplicationTitle);
    ASSERT_TRUE(box);
    x.DestroyWindow(*box);
    auto window = x.WaitForClient(child->pid(), 15s, [&](const ClientInfo& c) { return c.window != *box; });
    ASSERT_TRUE(window) << "no window after the box went";
    EXPECT_TRUE(StillRunning(*child));
    ExpectCleanExitOnClose(session, x, *child, *window,
                           kProgram.string() + ": cannot read " + elsewhere.path().string() +
                               "/[]/balloonpicture.jpeg: No such file or directory\n");
}

// Each way a picture cannot be read, as root sees it too: one line on standard error with
// the full path and the reason, while the box says what it always says.
TEST(PictureOnScreen, UnreadablePictureSaysWhereAndWhyOnStandardError) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        void (*make)(const fs::path& folder);  // folder: where "[]" goes
        const char* reason;
    } cases[] = {
        {"[] is a file", [](const fs::path& f) { std::ofstream(f / "[]") << "x"; }, "Not a directory"},
        {"the picture is a folder", [](const fs::path& f) { fs::create_directories(f / "[]" / "balloonpicture.jpeg"); },
         "Is a directory"},
        {"a link to itself",
         [](const fs::path& f) {
             fs::create_directory(f / "[]");
             fs::create_symlink("balloonpicture.jpeg", f / "[]" / "balloonpicture.jpeg");
         },
         "Too many levels of symbolic links"},
        {"a FIFO",
         [](const fs::path& f) {
             fs::create_directory(f / "[]");
             ASSERT_EQ(mkfifo((f / "[]" / "balloonpicture.jpeg").c_str(), 0644), 0);
         },
         "not a regular file"},
    };
    Session session;
    XClient x(session.display());
    for (const auto& c : cases) {
        TempDir folder;
        c.make(folder.path());
        const std::unique_ptr<Child> child = session.Launch(kProgram, folder.path());
        ASSERT_TRUE(WaitForTitled(x, child->pid(), kApplicationTitle)) << c.name;
        EXPECT_EQ(ReadFile(session.StderrOf(kProgram)), kProgram.string() + ": cannot read " + folder.path().string() +
                                                            "/[]/balloonpicture.jpeg: " + c.reason + "\n")
            << c.name;
        child->Stop();
    }
}

TEST(PictureOnScreen, DecodeErrorComesAfterTheWindowAndWhatWasDecodedStays) {
    Session session;
    TempDir cwd;
    std::filesystem::create_directory(cwd.path() / "[]");
    const fixtures::Bytes bytes = fixtures::WithFrameInScan(fixtures::Encode({.width = 640, .height = 480}));
    std::ofstream(cwd.path() / "[]" / "balloonpicture.jpeg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const fixtures::Decoded reference = fixtures::ReferenceDecode(bytes, false);
    ASSERT_NE(reference.code, 0);

    XClient x(session.display());
    RunningProgram program(session, x,
                           {.program = kProgram, .cwd = cwd.path(), .is_main_window = [](const ClientInfo& c) {
                                return c.title != kApplicationTitle;
                            }});
    const pid_t pid = program.child().pid();
    const WindowId window = program.window();
    auto box = WaitForTitled(x, pid, kApplicationTitle);
    ASSERT_TRUE(box);
    ASSERT_NE(*box, window);
    EXPECT_TRUE(
        SameImage(BoxFace(x, *box), ReferenceFace(session, x, "JPEG エラー #" + std::to_string(reference.code) + ".")));

    x.Click(*box, 5, 5);
    x.Keys({"Return"});
    const auto expected = fixtures::StretchToRgb(reference, 400, 400);
    const Image shot = WaitForPicture(x, window, expected);
    shot.SavePng(ArtifactDir() / "picture-decode-error.png");
    EXPECT_EQ(CountDifferent(shot, expected), 0);
    // Repaints show the picture without another box.
    std::this_thread::sleep_for(1500ms);
    for (const ClientInfo& c : x.Clients()) EXPECT_FALSE(c.pid == pid && c.window != window) << c.title;
    EXPECT_TRUE(StillRunning(program.child()));
    ExpectCleanExitOnClose(session, x, program.child(), window,
                           kProgram.string() + ": cannot decode " + cwd.path().string() +
                               "/[]/balloonpicture.jpeg: " + reference.reason + "\n");
}

// A picture that opens but does not decode, whether its header fails as it is loaded or
// its data as it is first painted: the box gives libjpeg's code as ever, and standard error
// one line with the full path and libjpeg's words.
TEST(PictureOnScreen, UndecodablePictureSaysWhereAndWhyOnStandardError) {
    const struct {
        const char* name;
        std::string bytes;
        const char* box;
        const char* reason;
    } cases[] = {
        {"an empty file", "", "JPEG エラー #53.", "Empty input file"},
        {"not a JPEG file", "GIF89a", "JPEG エラー #53.", "Not a JPEG file: starts with 0x47 0x49"},
    };
    Session session;
    XClient x(session.display());
    for (const auto& c : cases) {
        TempDir folder;
        std::filesystem::create_directory(folder.path() / "[]");
        std::ofstream(folder.path() / "[]" / "balloonpicture.jpeg", std::ios::binary) << c.bytes;
        const std::unique_ptr<Child> child = session.Launch(kProgram, folder.path());
        const auto box = WaitForTitled(x, child->pid(), kApplicationTitle);
        ASSERT_TRUE(box) << c.name;
        EXPECT_TRUE(SameImage(BoxFace(x, *box), ReferenceFace(session, x, c.box))) << c.name;
        EXPECT_EQ(ReadFile(session.StderrOf(kProgram)), kProgram.string() + ": cannot decode " +
                                                            folder.path().string() +
                                                            "/[]/balloonpicture.jpeg: " + c.reason + "\n")
            << c.name;
        child->Stop();
    }
}

}  // namespace
}  // namespace e2e
