/*
 * Sits between the accessibility bus and the virtual object Qt's bridge registers for the whole
 * accessible tree. For a message whose path names a live picture control, Answer replies itself to
 * the Image interface, to the Image properties and to GetInterfaces. Every other message, and any
 * call Answer declines or cannot send, is passed to the bridge unchanged. ExportImageInterface
 * swaps the bridge's registration for the wrapper once the bridge has registered.
 */
#include "platform/forms/atspi_image.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include "platform/forms/image.h"

namespace platform {
namespace {

// Where Qt's bridge exports every accessible object: one virtual object for the whole tree,
// each object at "<prefix>/<QAccessible::uniqueId>", on its connection named "a11y".
const QString kConnection = QStringLiteral("a11y");
const QString kTree = QStringLiteral("/org/a11y/atspi/accessible");
const QString kImage = QStringLiteral("org.a11y.atspi.Image");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// AT-SPI's coordinate types.
enum CoordType : uint { Screen = 0, Window = 1, Parent = 2 };

QAccessibleInterface* ImageAt(const QString& path) {
    // The path must be the tree prefix, a slash and a decimal id: ".../accessible/42" gives id 42,
    // while a non-numeric tail such as ".../accessible/root" fails toUInt and yields null.
    if (!path.startsWith(kTree + u'/')) return nullptr;
    bool ok = false;
    const auto id = path.mid(kTree.size() + 1).toUInt(&ok);
    if (!ok) return nullptr;
    QAccessibleInterface* accessible = QAccessible::accessibleInterface(id);
    // Null for stale interfaces and for anything that is not a TImage, so those messages fall
    // through to the bridge.
    return accessible && accessible->isValid() && ServesImage(accessible) ? accessible : nullptr;
}

// Screen coordinates keep the origin at (0,0), so the rectangle stays as given. Window and Parent
// subtract that origin: a rect at (300,200) in a window at (100,50) gives (200,150). A missing
// window or parent falls back to (0,0).
QPoint Origin(QAccessibleInterface* accessible, uint coord_type) {
    if (coord_type == Window) {
        if (QWindow* window = accessible->window()) return window->geometry().topLeft();
    } else if (coord_type == Parent) {
        if (QAccessibleInterface* parent = accessible->parent()) return parent->rect().topLeft();
    }
    return {};
}

// An invalid QVariant marks a name Answer does not serve, so Get forwards it to the bridge.
QVariant Property(QAccessibleInterface* accessible, const QString& name) {
    if (name == u"ImageDescription") return accessible->text(QAccessible::Description);
    if (name == u"ImageLocale") return QString();
    return {};
}

// Answers a call to the Image interface, or the interfaces of an image; false: not ours.
bool Answer(QAccessibleInterface* accessible, const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    const QRect rect = accessible->rect();
    QDBusMessage reply;
    // The reply is a fixed list that adds Image to the interfaces a picture control has; it does
    // not ask the bridge.
    if (message.interface() == kAccessible && member == u"GetInterfaces") {
        reply = message.createReply(QVariant(QStringList{kAccessible, QStringLiteral("org.a11y.atspi.Component"),
                                                         QStringLiteral("org.a11y.atspi.Action"), kImage}));
    } else if (message.interface() == kImage && member == u"GetImageSize") {
        // The size is the current accessible rectangle, so a scaled image reports its displayed
        // size.
        reply = message.createReply({rect.width(), rect.height()});
    } else if (message.interface() == kImage && (member == u"GetImagePosition" || member == u"GetImageExtents") &&
               args.size() == 1) {
        // args[0] is the AT-SPI coordinate type; any value other than Window or Parent is treated
        // like Screen.
        const QPoint at = rect.topLeft() - Origin(accessible, args[0].toUInt());
        if (member == u"GetImagePosition") {
            reply = message.createReply({at.x(), at.y()});
        } else {
            // The extents are one structure (iiii), the position two numbers.
            QDBusArgument extents;
            extents.beginStructure();
            extents << at.x() << at.y() << rect.width() << rect.height();
            extents.endStructure();
            reply = message.createReply(QVariant::fromValue(extents));
        }
    } else if (message.interface() == kProperties && member == u"Get" && args.size() == 2 &&
               args[0].toString() == kImage) {
        const QVariant value = Property(accessible, args[1].toString());
        // An unknown property name goes to the bridge rather than getting an empty reply.
        if (!value.isValid()) return false;
        reply = message.createReply(QVariant::fromValue(QDBusVariant(value)));
    } else if (message.interface() == kProperties && member == u"GetAll" && args.size() == 1 &&
               args[0].toString() == kImage) {
        QVariantMap all;
        // Both Image properties are collected, so GetAll always carries exactly these two keys.
        for (const QString& name : {QStringLiteral("ImageDescription"), QStringLiteral("ImageLocale")})
            all.insert(name, Property(accessible, name));
        reply = message.createReply(QVariant(all));
    } else {
        return false;
    }
    // A failed send returns false, and handleMessage then hands the same message to the bridge.
    return connection.send(reply);
}

// Stands in for the bridge at the tree path; it holds a QPointer, so a destroyed bridge reads as
// null and is no longer called.
class ImageExport : public QDBusVirtualObject {
public:
    explicit ImageExport(QDBusVirtualObject* bridge) : bridge_(bridge) {}

    // Introspection is left wholly to the bridge, so it still lists only the bridge's interfaces.
    QString introspect(const QString& path) const override { return bridge_ ? bridge_->introspect(path) : QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // The image answer is tried first; only on false does the bridge see the message.
        if (QAccessibleInterface* image = ImageAt(message.path()); image && Answer(image, message, connection))
            return true;
        return bridge_ && bridge_->handleMessage(message, connection);
    }

private:
    QPointer<QDBusVirtualObject> bridge_;
};

}  // namespace

bool ServesImage(QAccessibleInterface* accessible) { return dynamic_cast<TImage*>(accessible->object()) != nullptr; }

void ExportImageInterface() {
    QDBusConnection bus(kConnection);
    if (!bus.isConnected()) return;
    // objectRegisteredAt gives a QObject; qobject_cast yields null when nothing, or no virtual
    // object, is registered there.
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kTree));
    // A wrapper already in place means this ran before, so a second call does nothing.
    if (!bridge || dynamic_cast<ImageExport*>(bridge)) return;
    auto* wrapper = new ImageExport(bridge);
    // As a child of the bridge, the wrapper is deleted together with it.
    wrapper->setParent(bridge);
    bus.unregisterObject(kTree, QDBusConnection::UnregisterTree);
    // If the wrapper cannot be registered, the bridge is put back so the tree stays served.
    if (!bus.registerVirtualObject(kTree, wrapper, QDBusConnection::SubPath))
        bus.registerVirtualObject(kTree, bridge, QDBusConnection::SubPath);
}

}  // namespace platform
