// The X display, opened before Qt starts: Qt's X plugin aborts the process when it cannot
// connect, with several lines of its own. Here such a start ends with one line on standard
// error and exit code 1 instead, however it fails.
#pragma once

#include <memory>
#include <string>

struct xcb_connection_t;
class QApplication;

namespace platform::x11 {

class DisplayCheck {
public:
    // Makes Qt use X11 unless another platform was asked for, then opens the display Qt
    // will open: the one named by Qt's -display option, else DISPLAY. Throws
    // platform::Exception (the one line) when it cannot be opened.
    DisplayCheck(int argc, char** argv);
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Starts Qt on the display. The check's connection stays open until Qt has its own:
    // an X server whose last client leaves resets itself, and may drop a client that
    // connects meanwhile. Should Qt still fail to start (the server went away since the
    // check), the process ends with `program`, the reason in one line and exit code 1.
    std::unique_ptr<QApplication> StartQt(int& argc, char** argv, const std::string& program);

private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const;
    };
    std::string display_;
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
};

}  // namespace platform::x11
