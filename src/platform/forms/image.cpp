// A press and its release make a click by the system's double-click time and distance, so
// that a double-click counts once, as the user's other programs count it.
#include "platform/forms/image.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSizeF>
#include <QStyleHints>
#include <QTimer>

#include "platform/forms/application.h"
#include "platform/forms/forms.h"

namespace platform {

namespace {
int MulDiv(int value, int multiplier, int divisor) {
    const long long product = static_cast<long long>(value) * multiplier;
    return static_cast<int>((product + (product >= 0 ? divisor / 2 : -divisor / 2)) / divisor);
}
}  // namespace

struct ImageProperties {
    static const PropertyTable<TImage>& Table() {
        static const PropertyTable<TImage> table = {
            {"Left", [](TImage& i, const form::Property& p, TForm&) { i.move(ReadPosition(i, p), i.y()); }},
            {"Top", [](TImage& i, const form::Property& p, TForm&) { i.move(i.x(), ReadPosition(i, p)); }},
            {"Width", [](TImage& i, const form::Property& p, TForm&) { i.resize(ReadExtent(i, p), i.height()); }},
            {"Height", [](TImage& i, const form::Property& p, TForm&) { i.resize(i.width(), ReadExtent(i, p)); }},
            {"Stretch",
             [](TImage& i, const form::Property& p, TForm&) {
                 if (!ReadBoolean(i, p)) ReadError(i, p, "only stretched drawing is supported");
             }},
            {"OnClick", [](TImage& i, const form::Property& p, TForm& root) { i.OnClick = ReadEvent(i, p, root); }},
            {"AccessibleName", [](TImage& i, const form::Property& p, TForm&) { i.AccessibleName = ReadString(i, p); }},
            {"AccessibleDescription",
             [](TImage& i, const form::Property& p, TForm&) { i.AccessibleDescription = ReadString(i, p); }},
        };
        return table;
    }
};

TImage::TImage(TForm& owner) : QWidget(&owner), owner_(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A screen reader needs an object with the focus to stand on; keys still do nothing.
    setFocusPolicy(Qt::StrongFocus);
    // Designer default size until the description says otherwise.
    resize(105, 105);
}

TImage::~TImage() = default;

void TImage::ReadProperty(const form::Property& property, TForm& root) {
    ReadFromTable<TImage, TComponent>(ImageProperties::Table(), *this, property, root);
}

void TImage::ScaleBy(int multiplier, int divisor) {
    setGeometry(MulDiv(x(), multiplier, divisor), MulDiv(y(), multiplier, divisor),
                MulDiv(width(), multiplier, divisor), MulDiv(height(), multiplier, divisor));
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), owner_.Color());
    if (Picture.Empty()) return;
    std::exception_ptr error;
    try {
        const qreal ratio = devicePixelRatioF();
        const QSize device_size = (QSizeF(size()) * ratio).toSize();
        Rendering rendering =
            Picture.Render(device_size, PaletteScreen() ? ScreenColours::Palette : ScreenColours::True);
        if (rendering.error) error = std::make_exception_ptr(*rendering.error);
        if (rendering.image) Put(painter, *rendering.image);
    } catch (...) {
        error = std::current_exception();
    }
    // A modal box cannot open inside a paint; report once the paint is over.
    if (error) QTimer::singleShot(0, qApp, [error] { Application().HandleException(error); });
}

bool TImage::PaletteScreen() const { return screen() && screen()->depth() <= 8; }

void TImage::Put(QPainter& painter, const QImage& image) {
    if (PaletteScreen()) {
        // Qt's raster painting cannot run on palette screens.
        palette_screen_.Put(*this, 0, 0, image);
        return;
    }
    // The image counts device pixels; undoing the device's scale puts it unscaled. (Giving
    // the image the device's ratio instead would copy its pixels on every paint.)
    const qreal ratio = devicePixelRatioF();
    painter.save();
    painter.scale(1 / ratio, 1 / ratio);
    painter.drawImage(QPoint(0, 0), image);
    painter.restore();
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QStyleHints* hints = QGuiApplication::styleHints();
    const QPoint pos = event->position().toPoint();
    clicks_.Press(pos.x(), pos.y(), event->timestamp(),
                  {hints->mouseDoubleClickInterval(), hints->mouseDoubleClickDistance()});
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (clicks_.Release(rect().contains(event->position().toPoint()))) Click();
}

void TImage::Click() {
    if (OnClick) Application().Dispatch([this, handler = OnClick] { handler(this); });
}

// Qt delivers the second press of a pair both as a press and as this event; the press
// has already been counted.
void TImage::mouseDoubleClickEvent(QMouseEvent*) {}

// The picture shows no focus, so the focus changes no pixel: no repaint.
void TImage::focusInEvent(QFocusEvent*) {}
void TImage::focusOutEvent(QFocusEvent*) {}

}  // namespace platform
