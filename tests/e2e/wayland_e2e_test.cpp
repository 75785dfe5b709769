// The program on a Wayland desktop: weston (headless backend) with XWayland, the
// program told of the Wayland display as a desktop session tells every program, and
// watched and driven as an X client of the same XWayland.
//
// Input: XWayland 22.1 crashes on any pointer motion (XTEST motion or XWarpPointer)
// while the compositor's seat has no pointer, and weston's headless backend has none.
// Button events through XTEST do arrive, at the pointer's place, which stays where
// XWayland put it at start: the middle of the output. weston puts the window where it
// asks to be in some runs and at the top left in others; on an 800 x 600 output the
// middle lies inside the window either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "jpeg_fixtures.h"
#include "program.h"
#include "session.h"
#include "story_titles.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProgram = BALLOONSTORY_EXE;
const std::filesystem::path kSample = SAMPLE_DIR;

bool Inside(const Rect& point, const Rect& area) {
    return point.x >= area.x && point.x < area.x + area.width && point.y >= area.y && point.y < area.y + area.height;
}

TEST(WaylandDesktop, StoryRunsThroughXWaylandAndClosesWithExitZero) {
    Session session({.server = Server::WestonXwayland, .width = 800, .height = 600});
    XClient x(session.display());
    TempDir cwd;
    RunningProgram program(session, x, SampleStory(kProgram, kSample, cwd.path()));
    const WindowId window = program.window();

    // The picture as at the usual density under Xvfb.
    std::ifstream in(kSample / "[]" / "balloonpicture.jpeg", std::ios::binary);
    const fixtures::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto expected = fixtures::StretchToRgb(fixtures::ReferenceDecode(bytes, false), 400, 400);
    Image shot;
    for (int attempt = 0; attempt < 50 && shot.rgb != expected; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(100ms);
        shot = x.Screenshot(window);
    }
    shot.SavePng(ArtifactDir() / "wayland-window.png");
    EXPECT_EQ(shot.width, 400);
    EXPECT_EQ(shot.height, 400);
    EXPECT_TRUE(shot.rgb == expected) << "the window does not show the stretched picture";

    // The title blinks: emptied, then the composed title, exactly.
    TitleObserver& titles = program.titles();
    EXPECT_TRUE(WaitForRefresh(titles, 0, ExpectedAfterStep(0).title, 5s)) << Describe(titles.Changes());

    const Rect pointer = x.Pointer();
    const Rect area = x.Geometry(window);
    std::printf("client area at %d,%d; pointer at %d,%d\n", area.x, area.y, pointer.x, pointer.y);
    ASSERT_TRUE(Inside(pointer, area)) << "pointer at " << pointer.x << "," << pointer.y << ", window at " << area.x
                                       << "," << area.y;
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::size_t since = titles.Changes().size();
        x.Press();
        std::this_thread::sleep_for(50ms);
        x.Release();
        EXPECT_TRUE(WaitForRefresh(titles, since, ExpectedAfterStep(step).title, 5s)) << Describe(titles.Changes());
        // Clicks at one spot closer than the double-click time would be one double-click.
        std::this_thread::sleep_for(800ms);
    }

    x.SendDeleteWindow(window);
    const auto status = program.child().WaitExit(10s);
    ASSERT_TRUE(status) << "still running after the window was closed";
    EXPECT_EQ(status->code, 0) << program.Stderr();
}

}  // namespace
}  // namespace e2e
