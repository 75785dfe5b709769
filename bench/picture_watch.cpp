/*
 * Watches every drawing on the screen through the X DAMAGE extension to find when a given
 * process's window first shows more than one colour. The constructor opens its own display
 * connection and asks for raw damage rectangles on the root window. WaitForPicture reads all
 * pending events, keeps damage reports that overlap the program's viewable window, and screenshots
 * that window to check it. Between batches it sleeps in poll on the connection's socket until the
 * deadline.
 */
#include "picture_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <set>
#include <stdexcept>

namespace bench {
namespace {

using namespace std::chrono_literals;
using e2e::Image;
using e2e::Rect;
using e2e::Rgb;
using e2e::WindowId;

bool Overlaps(const XRectangle& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Samples every seventh pixel on both axes and stops at the second distinct colour, so a window of
// one colour is no picture.
bool ShowsPicture(const Image& shot) {
    std::set<Rgb> colours;
    for (int y = 0; y < shot.height && colours.size() < 2; y += 7)
        for (int x = 0; x < shot.width && colours.size() < 2; x += 7) colours.insert(shot.Pixel(x, y));
    return colours.size() >= 2;
}

}  // namespace

PictureWatch::PictureWatch(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    int error_base = 0;
    if (!display_ || !XDamageQueryExtension(display_, &event_base_, &error_base))
        throw std::runtime_error("no DAMAGE extension on " + display_name);
    damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportRawRectangles);
    // Waits until the server has handled the damage request, so drawing after construction is
    // reported.
    XSync(display_, False);
}

PictureWatch::~PictureWatch() {
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
}

std::optional<std::chrono::steady_clock::time_point> PictureWatch::WaitForPicture(e2e::XClient& x, pid_t pid,
                                                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<WindowId> window;
    for (;;) {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            // Taken before the window is looked up and screenshotted, so the returned moment
            // leaves out that checking's cost.
            const auto arrived = std::chrono::steady_clock::now();
            if (event.type != event_base_ + XDamageNotify) continue;
            const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
            // Looked up without waiting; damage reports that come before the program has a window
            // are skipped.
            if (!window) window = x.WaitForClient(pid, 0ms);
            if (!window || !x.Viewable(*window)) continue;
            if (!Overlaps(damage.area, x.Geometry(*window))) continue;
            if (ShowsPicture(x.Screenshot(*window))) return arrived;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        // Its result is unchecked: the loop tests XPending and the deadline again anyway.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

}  // namespace bench
