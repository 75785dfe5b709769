#include "story/story.h"

#include <algorithm>
#include <limits>

namespace story {

namespace {
constexpr int kRepeat = 16;
constexpr std::string_view kSeparator = "     ";
}  // namespace

std::string Story::ComposeCaption() const {
    std::string result;
    result.reserve(3 * kSeparator.size() + kRepeat * (2 + StoryLine.size()));
    auto append_repeated = [&result](std::string_view piece) {
        for (int i = 0; i < kRepeat; ++i) result += piece;
        result += kSeparator;
    };
    append_repeated("(");
    append_repeated(StoryLine);
    append_repeated(")");
    return result;
}

Outcome Story::AdvanceStory() {
    // The counter keeps rising past the end, where clicks do nothing. It stops
    // at its largest value instead of wrapping round to negative values, from
    // where it would climb back into the script and replay it.
    if (StoryStep < std::numeric_limits<std::int32_t>::max()) ++StoryStep;
    Outcome outcome;
    outcome.step = StoryStep;
    const auto entry = ScriptEntry(StoryStep);
    if (!entry) return outcome;
    outcome.change = entry->action;
    outcome.text = entry->text;
    if (entry->action == Action::Line) StoryLine = entry->text;
    return outcome;
}

Outcome Story::Click() {
    Outcome outcome = AdvanceStory();
    if (Telling()) {
        outcome.blink = true;
        outcome.title = ComposeCaption();
    }
    if (StoryStep < kLastStep) outcome.told = std::string(Shown());
    return outcome;
}

Outcome Story::Tick() const {
    Outcome outcome;
    outcome.step = StoryStep;
    outcome.blink = true;
    outcome.title = ComposeCaption();
    return outcome;
}

bool Story::Telling() const { return StoryStep < StopStep(); }

std::string_view Story::Shown() const {
    // The last frame drawn stays in the title until the window closes.
    for (std::int32_t step = std::min(StoryStep, kLastStep); step > StopStep(); --step)
        if (const auto entry = ScriptEntry(step); entry && entry->action == Action::Frame) return entry->text;
    return StoryLine;
}

void Show(const Outcome& outcome, StoryHost& host) {
    switch (outcome.change) {
        case Action::None:
        case Action::Line:
            break;
        case Action::Stop:
            host.StopTimer();
            break;
        case Action::Frame:
            host.SetTitle(outcome.text);
            break;
        case Action::End:
            host.RequestTermination();
            break;
    }
    if (outcome.blink) {
        if (!host.MotionReduced()) {
            host.SetTitle({});
            host.Pause(kBlinkPause);
        }
        host.SetTitle(outcome.title);
    }
    if (outcome.told) host.Announce(*outcome.told);
}

}  // namespace story
