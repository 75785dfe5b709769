#include "story/story.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "iconv_reference.h"
#include "recording_host.h"
#include "story/script.h"
#include "story_table.h"

namespace story::testing {
namespace {

using namespace std::chrono_literals;

using story_table::Composed;
using story_table::Ideo;
using story_table::kStopStep;
using story_table::LineRow;
using story_table::Lines;

// Step -> expected line, in code page 932.
std::map<int, std::string> ExpectedLines() {
    std::map<int, std::string> lines;
    for (const LineRow& row : Lines()) lines[row.step] = Utf8ToCp932(row.Text());
    return lines;
}

std::string ExpectedFrame(int step) { return Utf8ToCp932(story_table::Frame(step)); }

struct StoryWithHost {
    RecordingHost host;
    Story story;

    void Click() { Show(story.Click(), host); }
    void Tick() { Show(story.Tick(), host); }
    void ClickTo(int step) {
        while (story.StoryStep < step) Click();
    }
};

// The script row by row: each line's shape against its stated lengths, and
// against the program's entry for that step.
TEST(Script, LinesMatchTheirShapeAndLengths) {
    for (const LineRow& row : Lines()) {
        SCOPED_TRACE(row.step);
        const std::string utf8 = row.Text();
        EXPECT_EQ(Utf8ToCodePoints(utf8).size(), row.characters);
        const std::string cp932 = Utf8ToCp932(utf8);
        EXPECT_EQ(cp932.size(), row.bytes);
        const auto entry = ScriptEntry(row.step);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->action, Action::Line);
        EXPECT_EQ(entry->text, cp932);
    }
}

TEST(Script, EntriesOnlyForZeroToHundred) {
    for (std::int32_t step :
         {std::numeric_limits<std::int32_t>::min(), -1, 101, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_FALSE(ScriptEntry(step)) << step;
    }
    ASSERT_TRUE(ScriptEntry(0));
    EXPECT_EQ(ScriptEntry(0)->action, Action::None);
}

// The whole story from start to end, click by click: every call the window
// receives, in order, the title it then shows and what a listener is told: the line
// after each click of the telling (again when a pause left it as it was), the face after
// each frame, nothing at the end.
TEST(Story, WalkThroughTheWholeScript) {
    StoryWithHost s;
    const auto lines = ExpectedLines();
    std::string line = " ";
    s.story.StoryLine = line;

    // The first timer tick, before any click.
    s.Tick();
    EXPECT_EQ(s.host.Take(),
              (std::vector<HostCall>{HostCall::Title(""), HostCall::Sleep(60ms), HostCall::Title(Composed(" "))}));
    EXPECT_EQ(s.story.Shown(), " ");

    std::string shown = Composed(" ");
    for (int step = 1; step <= 105; ++step) {
        SCOPED_TRACE(step);
        s.Click();
        ASSERT_EQ(s.story.StoryStep, step);

        std::vector<HostCall> expected;
        std::string told = line;
        if (step < kStopStep) {
            if (lines.contains(step)) told = line = lines.at(step);
            shown = Composed(line);
            expected = {HostCall::Title(""), HostCall::Sleep(60ms), HostCall::Title(shown), HostCall::Told(told)};
        } else if (step == kStopStep) {
            expected = {HostCall::Stop(), HostCall::Told(told)};
        } else if (step <= story_table::kLastFrameStep) {
            told = shown = ExpectedFrame(step);
            expected = {HostCall::Title(shown), HostCall::Told(told)};
        } else if (step == story_table::kEndStep) {
            expected = {HostCall::Terminate()};
        }
        EXPECT_EQ(s.host.Take(), expected);
        EXPECT_EQ(s.host.title, shown);
        EXPECT_EQ(s.story.StoryLine, line);
        // The last face stays shown past the end, where the title keeps it.
        EXPECT_EQ(s.story.Shown(), step < story_table::kFirstFrameStep
                                       ? line
                                       : ExpectedFrame(std::min(step, story_table::kLastFrameStep)));
    }
    // Frames never touched the line: the last one told stays.
    EXPECT_EQ(line, " ");
}

// What each event reports to the window beside the calls it makes: the step, the line
// or face it brought, and whether the title blinks.
TEST(Story, OutcomeNamesWhatChanged) {
    struct Case {
        int step;
        Action change;
        std::string text;  // UTF-8
        bool blink;
    };
    const Case cases[] = {
        {1, Action::Line, "ね", true},
        {7, Action::None, "", true},
        {kStopStep, Action::Stop, "", false},
        {story_table::kFirstFrameStep, Action::Frame, story_table::Frame(story_table::kFirstFrameStep), false},
        {story_table::kEndStep, Action::End, "", false},
        {story_table::kEndStep + 1, Action::None, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Story story;
        story.StoryLine = " ";
        Outcome outcome;
        while (story.StoryStep < c.step) outcome = story.Click();
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.change, c.change);
        EXPECT_EQ(outcome.text, Utf8ToCp932(c.text));
        EXPECT_EQ(outcome.blink, c.blink);
        EXPECT_EQ(outcome.title, c.blink ? Composed(story.StoryLine) : "");
    }
    Story story;
    story.StoryLine = "x";
    const Outcome tick = story.Tick();
    EXPECT_EQ(tick.step, 0);
    EXPECT_EQ(tick.change, Action::None);
    EXPECT_TRUE(tick.blink);
    EXPECT_EQ(tick.title, Composed("x"));
}

TEST(Story, FramesAtTheEndsOfTheAnimation) {
    const std::map<int, std::string> frames = {
        {78, "　　　　（( ？ )）"},
        {79, "　　　　　（ ？ ）"},
        {98, Ideo(14) + "（( ？ )）"},
        {99, Ideo(15) + "（ ？ ）"},
    };
    for (const auto& [step, utf8] : frames) {
        SCOPED_TRACE(step);
        StoryWithHost s;
        s.ClickTo(step);
        EXPECT_EQ(s.host.title, Utf8ToCp932(utf8));
    }
}

TEST(Story, TitleLengths) {
    struct Case {
        int step;
        std::size_t bytes;
    };
    // Step 6 brings back the one-space line of the start.
    for (const Case& c :
         {Case{1, 79}, Case{6, 63}, Case{12, 239}, Case{30, 879}, Case{54, 879}, Case{78, 18}, Case{99, 38}}) {
        SCOPED_TRACE(c.step);
        StoryWithHost s;
        s.story.StoryLine = " ";
        s.ClickTo(c.step);
        EXPECT_EQ(s.host.title.size(), c.bytes);
    }
}

TEST(Story, StartTitleHasTwentySixSpacesInTheMiddle) {
    StoryWithHost s;
    s.story.StoryLine = " ";
    EXPECT_EQ(s.story.ComposeCaption(), "((((((((((((((((" + std::string(26, ' ') + "))))))))))))))))     ");
}

TEST(Story, BlinkBlanksTheTitleDuringTheSixtyMillisecondPause) {
    StoryWithHost s;
    s.story.StoryLine = "x";
    s.Tick();
    s.Tick();  // an unchanged line still blinks
    const HostCall composed = HostCall::Title(Composed("x"));
    EXPECT_EQ(s.host.Take(), (std::vector<HostCall>{HostCall::Title(""), HostCall::Sleep(60ms), composed,
                                                    HostCall::Title(""), HostCall::Sleep(60ms), composed}));
}

// A person who asked for less motion gets the same story call for call, less the blink's
// empty title and pause: every step, title, face, timer stop and the end as before.
TEST(Story, ReducedMotionKeepsEverythingButTheBlink) {
    StoryWithHost blinking;
    StoryWithHost still;
    still.host.motion_reduced = true;
    for (StoryWithHost* s : {&blinking, &still}) {
        s->Tick();
        s->ClickTo(100);
        s->Tick();
    }
    std::vector<HostCall> expected = blinking.host.Take();
    const std::size_t blinks =
        static_cast<std::size_t>(std::count(expected.begin(), expected.end(), HostCall::Title("")));
    EXPECT_GT(blinks, 50u);
    expected.erase(
        std::remove_if(expected.begin(), expected.end(),
                       [](const HostCall& c) { return c == HostCall::Title("") || c == HostCall::Sleep(60ms); }),
        expected.end());
    EXPECT_EQ(still.host.Take(), expected);
}

// The host is asked at every refresh: a change of the setting holds from the next one on,
// for a tick and a click alike.
TEST(Story, ReducedMotionFollowsTheSettingFromTheNextRefresh) {
    StoryWithHost s;
    s.story.StoryLine = "x";
    const HostCall composed = HostCall::Title(Composed("x"));
    struct Case {
        bool reduced;
        bool click;
        std::vector<HostCall> calls;
    };
    const Case cases[] = {
        {true, false, {composed}},
        {false, false, {HostCall::Title(""), HostCall::Sleep(60ms), composed}},
        {true, false, {composed}},
        {true, true, {HostCall::Title(Composed(ExpectedLines().at(1))), HostCall::Told(ExpectedLines().at(1))}},
        {false,
         true,
         {HostCall::Title(""), HostCall::Sleep(60ms), HostCall::Title(Composed(ExpectedLines().at(2))),
          HostCall::Told(ExpectedLines().at(2))}},
    };
    for (const Case& c : cases) {
        s.host.motion_reduced = c.reduced;
        c.click ? s.Click() : s.Tick();
        EXPECT_EQ(s.host.Take(), c.calls) << "reduced " << c.reduced << ", click " << c.click;
    }
}

// The counter cannot rise forever. At its largest value it stays there, where
// nothing happens, rather than wrapping round to negative values and climbing
// back into the story.
TEST(Story, CounterStopsAtItsLargestValue) {
    StoryWithHost s;
    s.story.StoryLine = " ";
    s.story.StoryStep = std::numeric_limits<std::int32_t>::max() - 1;
    for (int i = 0; i < 3; ++i) s.Click();
    EXPECT_EQ(s.story.StoryStep, std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(s.host.calls.empty());
    EXPECT_EQ(s.story.StoryLine, " ");
}

}  // namespace
}  // namespace story::testing
