#include "platform/forms/accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QTimer>

#include "platform/forms/atspi_image.h"
#include "platform/forms/codepage.h"
#include "platform/forms/forms.h"
#include "platform/forms/image.h"

namespace platform {

namespace {

const QString kClick = QStringLiteral("click");

// Qt 6.4 sends a name change with the object's path where the new name belongs. A
// screen reader speaks nothing of it (so it cannot carry an announcement), but its
// client library drops the name it kept, and asks again when next it needs it.
void SendNameChanged(QObject* object) {
    QAccessibleEvent event(object, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// A form's announcements reach a screen reader as a notification that is shown again for
// each one, which Orca reads out.
class Announcer : public QObject {
public:
    explicit Announcer(TForm& form) : QObject(&form) {}

    void Say(QString text) {
        if (showing_) Send(QAccessible::ObjectHide, false);
        text_ = std::move(text);
        SendNameChanged(this);
        Send(QAccessible::ObjectShow, true);
    }
    const QString& text() const { return text_; }
    bool showing() const { return showing_; }

private:
    void Send(QAccessible::Event type, bool showing) {
        showing_ = showing;
        QAccessibleEvent event(this, type);
        QAccessible::updateAccessibility(&event);
    }

    QString text_;
    bool showing_ = false;
};

Announcer* FindAnnouncer(const TForm& form) {
    for (QObject* child : form.children())
        if (auto* announcer = dynamic_cast<Announcer*>(child)) return announcer;
    return nullptr;
}

class AnnouncerAccessible : public QAccessibleObject {
public:
    explicit AnnouncerAccessible(Announcer* announcer) : QAccessibleObject(announcer) {}

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(object()->parent()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? announcer().text() : QString(); }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = !announcer().showing();
        return state;
    }

private:
    const Announcer& announcer() const { return *static_cast<const Announcer*>(object()); }
};

class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(TForm* form) : QAccessibleWidget(form, QAccessible::Window) {
        // Made here, so that the tree holds it before its first announcement.
        if (!FindAnnouncer(*form)) new Announcer(*form);
    }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        return QString::fromStdString(Cp932ToUtf8(form().PlainCaption()));
    }
    int childCount() const override { return QAccessibleWidget::childCount() + 1; }
    QAccessibleInterface* child(int index) const override {
        const int controls = QAccessibleWidget::childCount();
        if (index == controls) return QAccessible::queryAccessibleInterface(FindAnnouncer(form()));
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child->object() && child->object() == FindAnnouncer(form()))
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    const TForm& form() const { return *static_cast<const TForm*>(widget()); }
};

class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(TImage* image) : QAccessibleWidget(image, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QString::fromStdString(image().AccessibleName);
        if (t == QAccessible::Description) return QString::fromStdString(image().AccessibleDescription);
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {kClick}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    // Posted, so that the caller has its answer before the click's handler runs (which
    // pauses, and may open the error box).
    void doAction(const QString& name) override {
        if (name != kClick) return;
        TImage* target = &image();
        QTimer::singleShot(0, target, [target] { target->Click(); });
    }

private:
    TImage& image() const { return *static_cast<TImage*>(widget()); }
};

QAccessibleInterface* Make(const QString&, QObject* object) {
    // Qt asks only while its bridge is on the accessibility bus.
    ExportImageInterface();
    if (auto* announcer = dynamic_cast<Announcer*>(object)) return new AnnouncerAccessible(announcer);
    if (auto* form = dynamic_cast<TForm*>(object)) return new FormAccessible(form);
    if (auto* image = dynamic_cast<TImage*>(object)) return new ImageAccessible(image);
    return nullptr;
}

}  // namespace

void InstallAccessibility() { QAccessible::installFactory(Make); }

void TForm::Announce(std::string_view cp932) {
    if (!QAccessible::isActive()) return;
    // Should the bridge have exported its objects anew (assistive technology gone and back),
    // they are wrapped again.
    ExportImageInterface();
    // The frame's interface makes the announcer; asking for it makes sure it exists.
    QAccessible::queryAccessibleInterface(this);
    // The frame is named by the plain caption, which the announced change has changed.
    SendNameChanged(this);
    if (Announcer* announcer = FindAnnouncer(*this)) announcer->Say(QString::fromStdString(Cp932ToUtf8(cp932)));
}

}  // namespace platform
