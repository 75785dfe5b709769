// Window-system details Qt does not offer: exact X window properties.
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace platform::x11 {

// Whether the application runs on an X server (not e.g. the offscreen platform).
bool Active();
// Sets _NET_WM_NAME and WM_NAME of the window exactly (an empty title stays empty) and
// flushes, so the change is on the server when this returns.
void SetTitle(QWidget& window, std::string_view utf8);
// WM_CLASS, _NET_WM_ICON_NAME and WM_ICON_NAME from the application title.
void SetIdentity(QWidget& window, std::string_view application_title);
// Once the window exists on X: when another client destroys it, it is closed as if its
// close button had been pressed (a main form's close ends the program), and Qt's requests
// on the window that is gone fail without a word.
void CloseWhenDestroyed(QWidget& window);
// Once Qt runs on X: when the connection to the X server breaks, the program ends with
// exit code 1 and one line on standard error, whichever of Qt's calls notices first.
void EndWhenConnectionBreaks();

}  // namespace platform::x11
