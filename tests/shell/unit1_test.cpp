/*
 * Tests TForm1 inside a TestApplication by sending synchronous mouse clicks to Image1 and checking
 * StoryStep, the caption, Timer1 and whether the application has been asked to terminate. Clicks
 * move the story on one step each; at kStopStep the timer stops and the caption freezes while the
 * window title keeps changing, and at kEndStep termination is requested and later clicks change
 * nothing. Closing the window also requests termination without touching the title.
 */
#include "shell/unit1.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include "platform/forms/application.h"
#include "story_table.h"
#include "test_application.h"

namespace {

// A left click on Image1, each one a second after the last so none pairs into a double-click.
void Click(TForm1& form) {
    // The counter is static, so timestamps keep rising across every test in the process and no two
    // clicks are ever near enough in time to pair.
    static ulong time = 5'000'000;
    time += 1000;
    const QPointF at(200, 200);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(time);
    // sendEvent delivers at once, so the form's state can be checked right after Click returns.
    QCoreApplication::sendEvent(form.Image1, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(time + 50);
    QCoreApplication::sendEvent(form.Image1, &release);
}

using test_support::TestApplication;

using story_table::Composed;
using story_table::kEndStep;
using story_table::kStopStep;

TEST(Form1, StoredDescriptionAndCreation) {
    TestApplication application;
    // The first form created becomes the application's main form.
    TForm1& form = application.CreateForm<TForm1>();
    EXPECT_EQ(application.MainForm(), &form);
    EXPECT_EQ(form.StoryLine, " ");
    EXPECT_EQ(form.StoryStep, 0);
    EXPECT_EQ(form.Caption(), "") << "the title stays empty until the first refresh";
    ASSERT_NE(form.Image1, nullptr);
    ASSERT_NE(form.Timer1, nullptr);
    EXPECT_EQ(form.Timer1->Interval(), 1300u);
    EXPECT_TRUE(form.Timer1->Active());
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 400, 400));
    EXPECT_EQ(form.size(), QSize(400, 400));
    EXPECT_EQ(form.pos(), QPoint(242, 135));
    EXPECT_FALSE(form.isVisible()) << "the loop shows the window, not creation";
}

TEST(Form1, ClicksTellTheStoryToItsEnd) {
    TestApplication application;
    TForm1& form = application.CreateForm<TForm1>();

    Click(form);
    EXPECT_EQ(form.StoryStep, 1);
    EXPECT_EQ(form.Caption(), Composed("\x82\xcb"));  // ね
    EXPECT_EQ(form.windowTitle().toStdString(),
              "((((((((((((((((     ねねねねねねねねねねねねねねねね     ))))))))))))))))     ");

    while (form.StoryStep < kStopStep - 1) Click(form);
    // One step before the stop, the timer is still running.
    EXPECT_TRUE(form.Timer1->Active());
    const std::string before_stop = form.Caption();
    EXPECT_EQ(before_stop, Composed(" "));

    // The click that reaches kStopStep stops and disables the timer, and the caption is left as it
    // was.
    Click(form);
    EXPECT_EQ(form.StoryStep, kStopStep);
    EXPECT_FALSE(form.Timer1->Active());
    EXPECT_FALSE(form.Timer1->Enabled());
    EXPECT_EQ(form.Caption(), before_stop) << "no refresh once the story stops";

    // After the stop, clicks still set the window title directly, here to frames 78 and 79.
    Click(form);
    EXPECT_EQ(form.windowTitle().toStdString(), story_table::Frame(78));
    Click(form);
    EXPECT_EQ(form.windowTitle().toStdString(), story_table::Frame(79));

    while (form.StoryStep < kEndStep - 1) Click(form);
    // Termination is requested only by the click that reaches kEndStep.
    EXPECT_FALSE(application.Terminated());
    const std::string last_frame = form.Caption();
    Click(form);
    EXPECT_EQ(form.StoryStep, kEndStep);
    EXPECT_TRUE(application.Terminated());
    Click(form);
    EXPECT_EQ(form.StoryStep, kEndStep) << "no handler runs once termination is requested";
    EXPECT_EQ(form.Caption(), last_frame);
}

TEST(Form1, ClosingTheWindowEndsTheProgramWithoutATitleChange) {
    TestApplication application;
    TForm1& form = application.CreateForm<TForm1>();
    form.show();
    Click(form);
    const std::string title = form.Caption();
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(application.Terminated());
    // Even after the close, Run still returns 0 and the step stays at 1.
    Click(form);  // an event queued behind the close
    EXPECT_EQ(application.Run(), 0);
    EXPECT_EQ(form.StoryStep, 1);
    EXPECT_EQ(form.Caption(), title);
}

}  // namespace
