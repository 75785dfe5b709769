// The AT-SPI Image interface for picture controls. Qt 6.4's AT-SPI bridge serves no Image
// interface, so the objects it exports on the accessibility bus are wrapped: calls to the
// Image interface of a picture control, and the question which interfaces it has, are
// answered here; everything else goes on to Qt's bridge as before.
#pragma once

class QAccessibleInterface;

namespace platform {

// Whether the object is a picture control, whose Image interface tells its description, and
// its size and position in pixels on the screen (its accessible rectangle).
bool ServesImage(QAccessibleInterface* accessible);

// Wraps Qt's exported objects once the bridge has them on the accessibility bus; does nothing
// before that, and once done.
void ExportImageInterface();

}  // namespace platform
