// The desktop's animation settings as the Settings portal reports them, and whether they
// ask for less motion. Three desktops say it three ways; the first one present decides:
// the freedesktop.org appearance key, GNOME's switch for animations, KDE's animation
// speed.
#pragma once

#include <optional>

class QString;
class QVariant;

namespace platform {

class MotionSettings {
public:
    // Takes one setting from the portal (ReadAll, Read or SettingChanged); settings of no
    // concern and values of a type that cannot hold the setting are left out.
    void Set(const QString& name_space, const QString& key, const QVariant& value);
    // Whether the settings ask for less motion; false when none is known.
    bool Reduced() const;

private:
    std::optional<bool> appearance_;  // org.freedesktop.appearance reduced-motion == 1
    std::optional<bool> gnome_;       // org.gnome.desktop.interface enable-animations == false
    std::optional<bool> kde_;         // org.kde.kdeglobals.KDE AnimationDurationFactor == 0
};

}  // namespace platform
