// The story engine: step counter, script, title composition and the rules of a click
// and a tick. A plain value in standard C++: it returns what each event changed, and
// Show carries that out in the window that tells the story.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "story/script.h"

namespace story {

inline constexpr std::chrono::milliseconds kBlinkPause{60};

// What one event changed. The step's own change comes first, then the blink.
struct Outcome {
    // The step taken; for a tick, the step the story stands at.
    std::int32_t step = 0;
    // The script's action at that step; None for a tick and past the script's end.
    Action change = Action::None;
    // The new line (Line) or the face shown in the title (Frame), code page 932.
    std::string_view text;
    // Whether the title is refreshed: set to `title`, and where the host does not ask for
    // less motion, emptied for kBlinkPause first (the blink).
    bool blink = false;
    std::string title;
    // What a listener is told of a click, once: the line or face the window then shows,
    // even when it did not change (a pause shows the line again). Nothing for a tick,
    // which only blinks, nor for the end.
    std::optional<std::string> told;
};

// What the story needs of the window that shows it. Titles are code-page-932 bytes.
class StoryHost {
public:
    virtual void SetTitle(std::string_view cp932) = 0;
    virtual void StopTimer() = 0;
    virtual void RequestTermination() = 0;
    // Blocks the caller; the window handles no event meanwhile.
    virtual void Pause(std::chrono::milliseconds duration) = 0;
    // Tells assistive technology (a screen reader) what the window shows now, once.
    virtual void Announce(std::string_view cp932) = 0;
    // Whether the person asked for less motion: a refresh then sets the title at once,
    // without emptying it and without the pause. Asked at every refresh, so that a change
    // holds from the next one on.
    virtual bool MotionReduced() const = 0;

protected:
    ~StoryHost() = default;
};

// The story state. The shell's form derives from it, so that StoryLine and StoryStep
// are the form's fields.
class Story {
public:
    // "(" x16, sep, StoryLine x16, sep, ")" x16, sep.
    std::string ComposeCaption() const;
    // Takes the next step of the script.
    Outcome AdvanceStory();
    // A click on the picture: the next step, and at once the blink while the story is
    // still being told.
    Outcome Click();
    // A tick of the timer: the blink.
    Outcome Tick() const;
    // Whether the story is still being told: the step taken is below the script's stop.
    bool Telling() const;
    // What the title shows of the story, once and without its decoration: the face of
    // the closing animation from its first frame on, else the line.
    std::string_view Shown() const;

    std::string StoryLine;
    // The step most recently taken. Rises by one per click, on past the end of
    // the script, and stays put once it reaches its largest value.
    std::int32_t StoryStep = 0;
};

// Carries an outcome out in the window, in order.
void Show(const Outcome& outcome, StoryHost& host);

}  // namespace story
