/*
 * Set unwraps the portal's variant and then records one of three optional verdicts, chosen by
 * namespace and key. An unusable value clears that verdict to empty instead of keeping the old
 * one. Reduced looks at the appearance verdict, then GNOME's, then KDE's, and the first one known
 * wins.
 */
#include "platform/desktop/motion_settings.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

namespace platform {
namespace {

// The portal wraps a value in a variant, and its older Read in a second one.
QVariant Unwrapped(QVariant value) {
    // At most four layers are peeled off. A QDBusArgument that holds no variant, or any plain
    // value, ends the loop with the value as it is.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType) break;
            value = qdbus_cast<QDBusVariant>(argument).variant();
        } else {
            break;
        }
    }
    return value;
}

std::optional<double> Number(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return value.toDouble();
        case QMetaType::QString: {
            // KDE's portal hands its configuration's entries on as the text they are.
            bool ok = false;
            // For example, " 0.5 " trims to 0.5 and is taken, while "abc" yields no number.
            const double number = value.toString().trimmed().toDouble(&ok);
            if (ok) return number;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

void MotionSettings::Set(const QString& name_space, const QString& key, const QVariant& wrapped) {
    const QVariant value = Unwrapped(wrapped);
    if (name_space == u"org.freedesktop.appearance" && key == u"reduced-motion") {
        // 0: no preference, 1: reduce; a later value may be added, which asks for no less.
        const auto number = value.metaType().id() == QMetaType::QString ? std::nullopt : Number(value);
        appearance_ = number ? std::optional(*number == 1) : std::nullopt;
    } else if (name_space == u"org.gnome.desktop.interface" && key == u"enable-animations") {
        // Only a true Bool is taken, so enable-animations false records true and any other type
        // clears the verdict.
        gnome_ = value.metaType().id() == QMetaType::Bool ? std::optional(!value.toBool()) : std::nullopt;
    } else if (name_space == u"org.kde.kdeglobals.KDE" && key == u"AnimationDurationFactor") {
        const auto number = Number(value);
        // Only a factor of exactly 0 counts as reduced; 0.25, for example, records false.
        kde_ = number ? std::optional(*number == 0) : std::nullopt;
    }
}

bool MotionSettings::Reduced() const {
    // With appearance 0 (false) and GNOME animations off, the appearance verdict decides, and the
    // result is false.
    for (const auto& setting : {appearance_, gnome_, kde_})
        if (setting) return *setting;
    return false;
}

}  // namespace platform
