/*
 * Follows the title properties (_NET_WM_NAME and WM_NAME) of one window over its own X connection.
 * The constructor records both starting values with time 0 and then starts Run on a thread. Run
 * appends each change to raw_ under mutex_ and notifies changed_. Readers take copies or wait on
 * changed_, and Collapse narrows the record to one property. The destructor wakes the thread
 * through a pipe and joins it before the connection closes, because Run uses it.
 */
#include "title_observer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace e2e {

// Keeps one property's entries and drops an entry equal to the last one kept, unless that one is a
// starting value. Example: A(0), A(5), A(6), B(7) gives A(0), A(5), B(7).
std::vector<TitleChange> Collapse(const std::vector<TitleChange>& raw, TitleProperty property) {
    std::vector<TitleChange> out;
    for (const auto& change : raw) {
        if (change.property != property) continue;
        // The value found at the start is no change: the first real one is always kept.
        if (!out.empty() && out.back().time != 0 && out.back().value == change.value) continue;
        out.push_back(change);
    }
    return out;
}

TitleObserver::TitleObserver(const std::string& display_name, WindowId window) : window_(window) {
    InstallQuietXErrorHandler();
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) throw std::runtime_error("cannot open display " + display_name);
    net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    wm_name_ = XA_WM_NAME;
    // Select first, then read: a change between the two is seen twice, never missed.
    XSelectInput(display_, window_, PropertyChangeMask | StructureNotifyMask);
    // The selection must reach the server before the starting values are read.
    XSync(display_, False);
    Record(0, net_wm_name_);
    Record(0, wm_name_);
    // On failure the destructor never runs, so the display is closed here.
    if (pipe(wake_) != 0) {
        XCloseDisplay(display_);
        throw std::runtime_error("pipe failed");
    }
    thread_ = std::thread(&TitleObserver::Run, this);
}

TitleObserver::~TitleObserver() {
    char c = 0;
    // The byte makes wake_[0] readable, and Run returns at its next poll.
    [[maybe_unused]] auto n = write(wake_[1], &c, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    XCloseDisplay(display_);
}

void TitleObserver::Record(unsigned long time, unsigned long atom) {
    TitleChange change;
    change.time = time;
    change.received = std::chrono::steady_clock::now();
    change.property = atom == net_wm_name_ ? TitleProperty::NetWmName : TitleProperty::WmName;
    // The value is read now, not taken from the event, so quick changes may record the latest
    // value more than once; Collapse drops such repeats.
    change.value = ReadTextProperty(display_, window_, atom);
    {
        std::lock_guard lock(mutex_);
        raw_.push_back(std::move(change));
    }
    changed_.notify_all();
}

void TitleObserver::Run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        // Events already buffered by Xlib leave the socket quiet, so they are drained before
        // polling.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == PropertyNotify &&
                (event.xproperty.atom == net_wm_name_ || event.xproperty.atom == wm_name_)) {
                Record(event.xproperty.time, event.xproperty.atom);
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
                {
                    std::lock_guard lock(mutex_);
                    destroyed_ = true;
                }
                changed_.notify_all();
            }
        }
        // The 100 ms timeout makes the loop check XPending again even when the socket stays quiet.
        if (poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN)) return;
    }
}

std::vector<TitleChange> TitleObserver::Raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

std::vector<TitleChange> TitleObserver::Changes(TitleProperty property) const { return Collapse(Raw(), property); }

bool TitleObserver::WaitFor(const std::function<bool(const std::vector<TitleChange>&)>& done,
                            std::chrono::milliseconds timeout, TitleProperty property) const {
    std::unique_lock lock(mutex_);
    // The predicate sees raw_ under the lock and is checked at once. The result is false only when
    // the timeout passes without done holding.
    return changed_.wait_for(lock, timeout, [&] { return done(Collapse(raw_, property)); });
}

bool TitleObserver::WindowDestroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

}  // namespace e2e
