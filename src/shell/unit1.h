// The main window: the picture, the blink timer and the story told in its title.
#pragma once

#include "platform/desktop/motion_preference.h"
#include "platform/forms/forms.h"
#include "platform/forms/image.h"
#include "platform/forms/timer.h"
#include "story/story.h"

// StoryHost is private, so its methods are reached only through a StoryHost reference, such as the
// one the handlers give story::Show. Story is public, so StoryLine and StoryStep are the form's
// fields.
class TForm1 : public platform::TForm, private story::StoryHost, public story::Story {
public:
    TForm1();

    // Null until BindField assigns the component bound under the same name.
    platform::TImage* Image1 = nullptr;
    platform::TTimer* Timer1 = nullptr;

    void FormCreate(platform::TObject* Sender);
    void Timer1Timer(platform::TObject* Sender);
    void Image1Click(platform::TObject* Sender);

    platform::TNotifyEvent FindMethod(std::string_view name) override;
    void BindField(std::string_view name, platform::TComponent& component) override;
    std::string PlainCaption() const override;

private:
    // The StoryHost side, which story::Show calls to carry out an outcome.
    void SetTitle(std::string_view cp932) override;
    void StopTimer() override;
    void RequestTermination() override;
    void Pause(std::chrono::milliseconds duration) override;
    void Announce(std::string_view cp932) override;
    bool MotionReduced() const override;

    platform::MotionPreference motion_;
};
