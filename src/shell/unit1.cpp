/*
 * Turns the form's events into story steps. Creation resets the story state, loads the picture and
 * starts the music. Timer ticks and picture clicks each yield an Outcome, which story::Show
 * applies back through the form's own StoryHost methods.
 */
#include "shell/unit1.h"

#include "platform/forms/application.h"
#include "platform/music/mmsystem.h"
#include "platform/system.h"

namespace {
// The names under which FindMethod looks up this form's event handlers.
const platform::PublishedMethod<TForm1> kPublished[] = {
    {"FormCreate", &TForm1::FormCreate},
    {"Timer1Timer", &TForm1::Timer1Timer},
    {"Image1Click", &TForm1::Image1Click},
};
}  // namespace

TForm1::TForm1() : platform::TForm("TForm1") {}

void TForm1::FormCreate(platform::TObject*) {
    // The story begins at step 0 with a line of one space.
    StoryLine.assign(1, ' ');
    StoryStep = 0;
    Image1->Picture.LoadFromFile("[]\\balloonpicture.jpeg");
    // The music plays once in the background; whether it could is of no concern here.
    char no_reply[] = "";
    platform::mciSendStringA("open []\\xlkfnjxlxr.mid alias FILE", no_reply, 0, nullptr);
    // Uses the alias FILE from the open call above, so the open must come first.
    platform::mciSendStringA("play FILE notify", no_reply, 0, nullptr);
}

// Tick leaves the step unchanged and only refreshes the title.
void TForm1::Timer1Timer(platform::TObject*) { story::Show(Tick(), *this); }

void TForm1::Image1Click(platform::TObject*) { story::Show(Click(), *this); }

platform::TNotifyEvent TForm1::FindMethod(std::string_view name) {
    return platform::FindPublished(kPublished, *this, name);
}

void TForm1::BindField(std::string_view name, platform::TComponent& component) {
    if (name == "Image1") platform::BindPublished(Image1, component);
    if (name == "Timer1") platform::BindPublished(Timer1, component);
}

// The code-page-932 bytes become the caption as they are.
void TForm1::SetTitle(std::string_view cp932) { SetCaption(std::string(cp932)); }
void TForm1::StopTimer() { Timer1->SetEnabled(false); }
void TForm1::RequestTermination() { platform::Application().Terminate(); }
void TForm1::Pause(std::chrono::milliseconds duration) { platform::Sleep(duration); }
void TForm1::Announce(std::string_view cp932) { platform::TForm::Announce(cp932); }
bool TForm1::MotionReduced() const { return motion_.Reduced(); }

// The line once, not the sixteen copies the title shows, and never the blink's empty title.
std::string TForm1::PlainCaption() const { return std::string(Shown()); }
