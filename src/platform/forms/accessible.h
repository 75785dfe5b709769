// What assistive technology (a screen reader, through Qt's AT-SPI bridge) gets of forms
// and picture controls.
#pragma once

namespace platform {

// Has Qt ask us for the accessible objects of forms and picture controls: a form is a
// frame named by its plain caption, with a notification that carries its announcements;
// a picture control is an image with a "click" action. Qt asks only while assistive
// technology listens, so without it nothing is made.
void InstallAccessibility();

}  // namespace platform
