/*
 * Builds a TForm from the text description stored as ":/forms/<class name>". Create parses it and
 * applies the form's properties through the FormProperties table. It then makes each child through
 * its registered factory, and Loaded applies colour, font and size. Only after that does Create
 * make the hidden native window, set its identity and title, and dispatch OnCreate. After the
 * first paint the application calls FollowTextHeight, once per form, to rescale images and refit
 * the size. The resize and window-state handlers hold an auto-sized form at its fixed client size.
 */
#include "platform/forms/forms.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <map>

#include "platform/forms/application.h"
#include "platform/forms/codepage.h"
#include "platform/forms/image.h"
#include "platform/forms/timer.h"
#include "platform/x11/xwindow.h"

namespace platform {

namespace {

// clBtnFace, also the form's colour until its description gives one.
const QColor kButtonFace(240, 240, 240);

// Fonts named by descriptions made elsewhere, and the metric-compatible ones Debian ships.
const std::map<std::string, std::string, std::less<>>& FontSubstitutes() {
    // The full-width and ASCII spellings of a name map to the same IPA family; Font.Name uses any
    // other name as given.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"MS PGothic", "IPAPGothic"},  {"ＭＳ ゴシック", "IPAGothic"},
        {"MS Gothic", "IPAGothic"},        {"ＭＳ Ｐ明朝", "IPAPMincho"}, {"ＭＳ 明朝", "IPAMincho"},
    };
    return table;
}

// Only these five names are accepted; any other identifier is a read error.
QColor ReadColor(const TComponent& c, const form::Property& p) {
    static const std::map<std::string, QColor, std::less<>> colors = {
        {"clBtnFace", kButtonFace},   {"clWindow", QColor(255, 255, 255)}, {"clWindowText", QColor(0, 0, 0)},
        {"clBlack", QColor(0, 0, 0)}, {"clWhite", QColor(255, 255, 255)},
    };
    const auto it = colors.find(ReadIdentifier(c, p));
    if (it == colors.end()) ReadError(c, p, "unknown colour " + p.value.text);
    return it->second;
}

// The charset is validated but not stored: nothing on the form depends on it.
void ReadCharset(const TComponent& c, const form::Property& p) {
    static const char* const known[] = {"ANSI_CHARSET", "DEFAULT_CHARSET", "SHIFTJIS_CHARSET"};
    const std::string& name = ReadIdentifier(c, p);
    if (std::find(std::begin(known), std::end(known), name) == std::end(known))
        ReadError(c, p, "unknown charset " + name);
}

void ReadFontStyle(const TComponent& c, const form::Property& p, QFont& font) {
    // Each item must be a known style; styles are only switched on, never off.
    if (p.value.kind != form::Value::Kind::Set) ReadError(c, p, "expected a set such as [fsBold]");
    for (const std::string& item : p.value.items) {
        if (item == "fsBold")
            font.setBold(true);
        else if (item == "fsItalic")
            font.setItalic(true);
        else if (item == "fsUnderline")
            font.setUnderline(true);
        else if (item == "fsStrikeOut")
            font.setStrikeOut(true);
        else
            ReadError(c, p, "unknown font style " + item);
    }
}

}  // namespace

// The list Registry seeds itself from; each factory makes its component with the form as owner.
std::span<const RegisteredClass> StandardClasses() {
    static const RegisteredClass classes[] = {
        {"TImage", [](TForm& owner) -> TComponent* { return new TImage(owner); }},
        {"TTimer", [](TForm& owner) -> TComponent* { return new TTimer(&owner); }},
    };
    return classes;
}

// Width and Height only record the requested size; Loaded applies it unless AutoSize is set.
struct FormProperties {
    static const PropertyTable<TForm>& Table() {
        static const PropertyTable<TForm> table = {
            {"Left", [](TForm& f, const form::Property& p, TForm&) { f.move(ReadPosition(f, p), f.y()); }},
            {"Top", [](TForm& f, const form::Property& p, TForm&) { f.move(f.x(), ReadPosition(f, p)); }},
            {"Width", [](TForm& f, const form::Property& p, TForm&) { f.requested_size_.setWidth(ReadExtent(f, p)); }},
            {"Height",
             [](TForm& f, const form::Property& p, TForm&) { f.requested_size_.setHeight(ReadExtent(f, p)); }},
            {"AutoSize", [](TForm& f, const form::Property& p, TForm&) { f.auto_size_ = ReadBoolean(f, p); }},
            {"Color", [](TForm& f, const form::Property& p, TForm&) { f.color_ = ReadColor(f, p); }},
            {"Font.Charset", [](TForm& f, const form::Property& p, TForm&) { ReadCharset(f, p); }},
            // Nothing on the form draws text in the form font.
            {"Font.Color", [](TForm& f, const form::Property& p, TForm&) { ReadColor(f, p); }},
            {"Font.Height",
             [](TForm& f, const form::Property& p, TForm&) {
                 // Zero is rejected and the sign dropped: -12 and 12 both give a pixel size of 12.
                 const int height = ReadInteger(f, p, -1000, 1000);
                 if (height == 0) ReadError(f, p, "a font height cannot be 0");
                 // Negative: the character height; positive: the cell height. Both are taken
                 // as the pixel size, which the metric-compatible fonts make equal.
                 f.font_.setPixelSize(std::abs(height));
             }},
            {"Font.Name",
             [](TForm& f, const form::Property& p, TForm&) {
                 const std::string& name = ReadString(f, p);
                 const auto it = FontSubstitutes().find(name);
                 // The family becomes the substitute when the table has one, otherwise the name as
                 // written.
                 f.font_.setFamily(QString::fromStdString(it == FontSubstitutes().end() ? name : it->second));
             }},
            {"Font.Style", [](TForm& f, const form::Property& p, TForm&) { ReadFontStyle(f, p, f.font_); }},
            // Creation order is always: read, then OnCreate.
            {"OldCreateOrder",
             [](TForm& f, const form::Property& p, TForm&) {
                 // Only False is accepted; True is a read error.
                 if (ReadBoolean(f, p)) ReadError(f, p, "only False is supported");
             }},
            {"OnCreate", [](TForm& f, const form::Property& p, TForm& root) { f.on_create_ = ReadEvent(f, p, root); }},
            // Checked only: layouts follow the measured text height instead (see FollowTextHeight).
            {"PixelsPerInch", [](TForm& f, const form::Property& p, TForm&) { ReadInteger(f, p, 1, 10000); }},
            {"TextHeight",
             [](TForm& f, const form::Property& p, TForm&) { f.design_text_height_ = ReadInteger(f, p, 1, 1000); }},
        };
        return table;
    }
};

TForm::TForm(std::string class_name) : class_name_(std::move(class_name)), color_(kButtonFace) {
    // 12 pixels until Font.Height gives another size.
    font_.setPixelSize(12);
}

TForm::~TForm() = default;

void TForm::Create() {
    // Class name "TForm1" reads ":/forms/TForm1".
    QFile file(QStringLiteral(":/forms/") + QString::fromStdString(class_name_));
    if (!file.open(QIODevice::ReadOnly)) throw Exception("the form description of " + class_name_ + " is missing");
    const QByteArray text = file.readAll();
    // A parse or read error throws here, before any native window exists.
    ReadDescription(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    // The window exists, hidden, from here on: titles set before it is shown land on it.
    winId();
    // SetIdentity and CloseWhenDestroyed work on the native window that winId just created.
    x11::SetIdentity(*this, Application().Title());
    x11::CloseWhenDestroyed(*this);
    WriteWindowTitle();
    // OnCreate goes through Dispatch, so an error in it goes to the application's error handling
    // rather than out of Create. It also does not run once the application is terminated.
    if (on_create_) Application().Dispatch([this, handler = on_create_] { handler(this); });
}

void TForm::ReadDescription(std::string_view text) {
    const form::Object root = form::Parse(text);
    // A description for another class is rejected at its root object's line.
    if (root.class_name != class_name_) form::Error(root.line, "describes " + root.class_name + ", not " + class_name_);
    Name = root.name;
    // Properties, then children, then Loaded: Loaded's auto size measures the children, so they
    // must exist first.
    for (const auto& property : root.properties) ReadProperty(property, *this);
    for (const auto& child : root.children) ReadChild(child);
    Loaded();
}

void TForm::ReadChild(const form::Object& description) {
    const ComponentFactory factory = FindClass(description.class_name);
    TComponent* component = factory(*this);
    component->Name = description.name;
    // BindField sees the component after Name is set and before its properties; the default
    // ignores it.
    BindField(description.name, *component);
    for (const auto& property : description.properties) component->ReadProperty(property, *this);
    // A component with children is an error, raised only after its own properties have been read.
    if (!description.children.empty())
        form::Error(description.children.front().line, description.name + " cannot hold other components");
    component->Loaded();
}

void TForm::ReadProperty(const form::Property& property, TForm& root) {
    ReadFromTable<TForm, TComponent>(FormProperties::Table(), *this, property, root);
}

// The character height the system gives the form font. Layouts are stored for fonts whose
// cell is their em (so text height and character height agree); the substitutes have a
// taller cell, so the em is the measure that carries over.
// A smoothly scalable font is made at the size asked for: only other fonts are opened to
// learn their size (opening one costs milliseconds and the memory of a font never drawn with).
int TForm::MeasuredTextHeight() const {
    // At 12 pixels in a smoothly scalable font the answer is 12, without opening the font;
    // otherwise QFontInfo gives the size actually chosen.
    if (font_.pixelSize() > 0 && QFontDatabase::isSmoothlyScalable(font_.family(), QFontDatabase::styleString(font_)))
        return font_.pixelSize();
    return QFontInfo(font_).pixelSize();
}

void TForm::Loaded() {
    QPalette colors = palette();
    colors.setColor(QPalette::Window, color_);
    setPalette(colors);
    setAutoFillBackground(true);
    setFont(font_);
    // AutoSize wins over Width and Height; without either, the size is left as it is.
    if (auto_size_) {
        AutoSizeToControls();
    } else if (requested_size_.isValid()) {
        resize(requested_size_);
    }
}

void TForm::FollowTextHeight() {
    // The flag makes every call after the first do nothing, however many times the application
    // calls it.
    if (text_height_followed_) return;
    text_height_followed_ = true;
    const int measured = MeasuredTextHeight();
    // Nothing changes without a TextHeight in the description, or when the heights agree. With
    // design 13 and measured 16, each image gets ScaleBy(16, 13).
    if (design_text_height_ <= 0 || measured == design_text_height_) return;
    // Only images placed directly on the form are scaled.
    for (TImage* image : findChildren<TImage*>(Qt::FindDirectChildrenOnly))
        image->ScaleBy(measured, design_text_height_);
    if (auto_size_) AutoSizeToControls();
}

void TForm::AutoSizeToControls() {
    QSize extent(0, 0);
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A child hidden only because its form is not yet shown still counts; one hidden
        // explicitly does not.
        if (child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        // A child at (8,8) sized 100x50 has right 107 and bottom 57, so it needs an extent of at
        // least 108x58.
        extent = extent.expandedTo(QSize(child->geometry().right() + 1, child->geometry().bottom() + 1));
    }
    // A valid fixed_client_ turns on the size and window-state enforcement in resizeEvent and
    // changeEvent.
    fixed_client_ = extent;
    // Equal minimum and maximum: the window manager offers no resizing or maximising.
    setFixedSize(extent);
}

void TForm::SetCaption(std::string cp932) {
    // The caption stays in CP932 and is converted again on each write.
    caption_ = std::move(cp932);
    WriteWindowTitle();
}

void TForm::WriteWindowTitle() {
    const std::string utf8 = Cp932ToUtf8(caption_);
    // A created native window under X11 gets its title through x11::SetTitle; otherwise Qt's
    // window title is set.
    if (x11::Active() && testAttribute(Qt::WA_WState_Created)) {
        x11::SetTitle(*this, utf8);
    } else {
        setWindowTitle(QString::fromStdString(utf8));
    }
}

// The default finds no handler, so any OnCreate reference fails to read unless a derived form
// overrides this.
TNotifyEvent TForm::FindMethod(std::string_view) { return {}; }

void TForm::BindField(std::string_view, TComponent&) {}

// Closing any form is accepted, but only the main form ends the application.
void TForm::closeEvent(QCloseEvent* event) {
    event->accept();
    if (Application().MainForm() == this) Application().Terminate();
}

void TForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Any other size is put straight back to the fixed client size.
    if (fixed_client_.isValid() && event->size() != fixed_client_) resize(fixed_client_);
}

void TForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !fixed_client_.isValid()) return;
    // Maximised or full-screen states are removed on the next pass of the event loop, not inside
    // this handler.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        QTimer::singleShot(0, this,
                           [this] { setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen)); });
    }
}

}  // namespace platform
