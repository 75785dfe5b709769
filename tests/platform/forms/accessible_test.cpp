/*
 * Checks the accessibility objects a form gives Qt. The frame is named by PlainCaption. The
 * picture is focusable and carries the description's AccessibleName and AccessibleDescription. A
 * notification child stays invisible until an announcement. The picture's click action runs
 * OnClick only once events are processed. TitledForm supplies its plain caption as code page 932
 * bytes, so the frame's UTF-8 name shows the conversion.
 */
#include "platform/forms/accessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <memory>
#include <string>

#include "test_form.h"

namespace {

class TitledForm : public TTestForm {
public:
    std::string PlainCaption() const override { return plain; }
    std::string plain = "\x82\xcb";  // ね in code page 932
};

// The objects a screen reader gets. (Under Qt's offscreen platform no bridge listens, so
// the events are the end-to-end test's.)
class AccessibleObjects : public testing::Test {
protected:
    void SetUp() override {
        // These two description lines are where the picture's expected name "え" and description
        // "ね" come from.
        form_.ReadDescription(TestDescription("", "    AccessibleName = 'え'\n    AccessibleDescription = 'ね'\n"));
    }
    QAccessibleInterface* Frame() { return QAccessible::queryAccessibleInterface(&form_); }

    TitledForm form_;
};

TEST_F(AccessibleObjects, FrameNamedByThePlainCaptionWithThePictureAndTheNotification) {
    QAccessibleInterface* frame = Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name).toStdString(), "ね");
    form_.SetCaption("((((");
    // Changing the caption leaves the name as it was, because TitledForm's PlainCaption returns
    // `plain` whatever the caption is.
    EXPECT_EQ(frame->text(QAccessible::Name).toStdString(), "ね") << "the caption does not name the frame";

    ASSERT_EQ(frame->childCount(), 2);
    QAccessibleInterface* picture = frame->child(0);
    EXPECT_EQ(picture->role(), QAccessible::Graphic);
    EXPECT_EQ(picture->text(QAccessible::Name).toStdString(), "え");
    EXPECT_EQ(picture->text(QAccessible::Description).toStdString(), "ね");
    EXPECT_TRUE(picture->state().focusable);
    QAccessibleInterface* notification = frame->child(1);
    EXPECT_EQ(notification->role(), QAccessible::Notification);
    EXPECT_TRUE(notification->state().invisible) << "nothing announced yet";
    EXPECT_EQ(frame->indexOfChild(notification), 1);
    EXPECT_EQ(notification->parent(), frame);
}

TEST_F(AccessibleObjects, ClickActionTakesAClickAfterTheCallReturns) {
    QAccessibleActionInterface* action = Frame()->child(0)->actionInterface();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->actionNames(), QStringList{"click"});
    form_.Image1->OnClick = [this](platform::TObject*) { ++form_.clicks; };
    action->doAction("click");
    // doAction only queues the click, and processEvents delivers it, which moves the count from 0
    // to 1.
    EXPECT_EQ(form_.clicks, 0) << "the caller gets its answer first";
    QCoreApplication::processEvents();
    EXPECT_EQ(form_.clicks, 1);
}

// Without a screen reader an announcement makes nothing.
TEST(Accessibility, NothingWhileNoOneListens) {
    // Accessibility must be off, as under the offscreen platform, for the child counts before and
    // after Announce to be compared.
    ASSERT_FALSE(QAccessible::isActive());
    TitledForm form;
    form.ReadDescription(TestDescription());
    const auto children = form.children().size();
    form.Announce("\x82\xcb");
    EXPECT_EQ(form.children().size(), children);
}

}  // namespace
