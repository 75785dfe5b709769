// An error while the form is read: the last-resort box, then exit code 1.
#include <gtest/gtest.h>

#include "boxes.h"
#include "session.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST(LastResort, NoTimerShowsTheApplicationErrorBoxAndExits1) {
    const std::string caption = "アプリケーション エラー";
    Session session;
    TempDir cwd;
    XClient x(session.display());
    auto child = session.Launch(STARVED_TIMER_PROGRAM, cwd.path());

    auto box = x.WaitForClient(child->pid(), 15s, [&](const ClientInfo& c) { return c.title == caption; });
    ASSERT_TRUE(box);
    // Any other window the child owns fails the test, and its title is printed: the last-resort
    // box must stand alone.
    for (const ClientInfo& c : x.Clients()) EXPECT_FALSE(c.pid == child->pid() && c.window != *box) << c.title;
    const Image face = BoxFace(x, *box);
    face.SavePng(std::filesystem::path(E2E_ARTIFACT_DIR) / "last-resort-box.png");

    auto reference = [&](const std::string& text) { return ReferenceFace(session, x, REFERENCE_BOX, caption, text); };
    EXPECT_TRUE(SameImage(face, reference("タイマーを取得できません.")));
    // The same text without its final full stop must not match, so the comparison is shown to tell
    // a single character apart.
    EXPECT_FALSE(SameImage(face, reference("タイマーを取得できません")));

    EXPECT_TRUE(StillRunning(*child)) << "the box waits for the user";
    x.Click(*box, 5, 5);  // focus back from the reference boxes
    x.Keys({"Return"});
    // Return answers the box; the child must then end within 10 s by exiting rather than by a
    // signal, and with code 1.
    const auto status = child->WaitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->code, 1);
}

}  // namespace
}  // namespace e2e
