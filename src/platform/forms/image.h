// TImage: a control that shows a picture stretched over its whole area and reports
// left-button clicks.
#pragma once

#include <QWidget>
#include <string>

#include "platform/forms/classes.h"
#include "platform/forms/clicks.h"
#include "platform/picture/picture.h"
#include "platform/x11/palette_screen.h"

namespace platform {

class TImage : public QWidget, public TComponent {
public:
    explicit TImage(TForm& owner);
    ~TImage() override;

    TPicture Picture;
    TNotifyEvent OnClick;
    // What assistive technology tells of the control, UTF-8.
    std::string AccessibleName;
    std::string AccessibleDescription;

    void ReadProperty(const form::Property& property, TForm& root) override;
    // Scales position and size by multiplier / divisor.
    void ScaleBy(int multiplier, int divisor);
    // A click, as a left button makes one: OnClick through the application.
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend struct ImageProperties;

    // Whether this control's screen shows at most 256 colours.
    bool PaletteScreen() const;
    // Shows `image`, already at this control's size in device pixels, on its screen.
    void Put(QPainter& painter, const QImage& image);

    TForm& owner_;
    ClickTracker clicks_;
    PaletteScreenImage palette_screen_;
};

}  // namespace platform
