/*
 * Feeds MotionSettings namespaced desktop settings through Set, one at a time, and checks what
 * Reduced then reports. The table fixes the precedence: a freedesktop.org appearance value decides
 * over GNOME, and GNOME decides over KDE, in either arrival order. Each key counts only in its own
 * namespace and only with its expected type. A later value of the wrong type drops what that key
 * said before.
 */
#include "platform/desktop/motion_settings.h"

#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QString>
#include <QVariant>
#include <vector>

namespace platform {
namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");
const QString kKde = QStringLiteral("org.kde.kdeglobals.KDE");

struct Setting {
    QString name_space;
    QString key;
    QVariant value;
};

// Each helper pairs a value with the key its desktop's namespace uses, and the value's QVariant
// type is part of what is tested: 1u counts, the string "1" does not.
Setting Appearance(QVariant value) { return {kAppearance, QStringLiteral("reduced-motion"), std::move(value)}; }
Setting Gnome(QVariant value) { return {kGnome, QStringLiteral("enable-animations"), std::move(value)}; }
Setting Kde(QVariant value) { return {kKde, QStringLiteral("AnimationDurationFactor"), std::move(value)}; }
// The portal's Read of version 1 wraps the value twice.
QVariant Wrapped(const QVariant& value) {
    // Two QDBusVariant layers around the value; the "wrapped twice" case expects MotionSettings to
    // see through both to the bare bool.
    return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))));
}

// Settings taken in order, and what they then ask for.
TEST(MotionSettings, FirstDesktopThatSaysDecides) {
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        bool reduced;
    };
    const Case cases[] = {
        {"nothing known", {}, false},
        {"freedesktop.org: reduce", {Appearance(1u)}, true},
        {"freedesktop.org: no preference, over GNOME", {Appearance(0u), Gnome(false)}, false},
        {"freedesktop.org: reduce, over GNOME", {Gnome(true), Appearance(1u)}, true},
        {"freedesktop.org: a value yet to be defined", {Appearance(2u)}, false},
        {"GNOME: animations off", {Gnome(false)}, true},
        {"GNOME: animations on, over KDE", {Gnome(true), Kde(QStringLiteral("0"))}, false},
        {"KDE: instant, as text", {Kde(QStringLiteral("0"))}, true},
        {"KDE: instant, as a number", {Kde(0.0)}, true},
        {"KDE: slower", {Kde(QStringLiteral("0.5"))}, false},
        {"KDE: not a number", {Kde(QStringLiteral("none"))}, false},
        {"wrapped twice, as Read gives it", {Gnome(Wrapped(false))}, true},
        {"GNOME's switch as text is no switch", {Gnome(QStringLiteral("false"))}, false},
        {"freedesktop.org's key as text is not taken", {Appearance(QStringLiteral("1")), Gnome(false)}, true},
        {"a wrong type drops what was known", {Gnome(false), Gnome(QStringLiteral("x"))}, false},
        {"a change back", {Gnome(false), Gnome(true)}, false},
        {"other keys of the same namespace",
         {{kGnome, QStringLiteral("color-scheme"), QStringLiteral("prefer-dark")}},
         false},
        {"the same key in another namespace", {{kKde, QStringLiteral("enable-animations"), false}}, false},
    };
    // Each case gets a fresh MotionSettings, so nothing carries over between cases. Settings go in
    // in the listed order, which the "over" and "change back" cases rely on.
    for (const Case& c : cases) {
        MotionSettings settings;
        for (const Setting& s : c.settings) settings.Set(s.name_space, s.key, s.value);
        EXPECT_EQ(settings.Reduced(), c.reduced) << c.what;
    }
}

}  // namespace
}  // namespace platform
