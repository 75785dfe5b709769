// Another client may destroy a window of ours outright (a window manager that destroys
// instead of asking, `xdotool windowclose`). Qt keeps the widget as if it were still on
// screen, so a program whose only window went this way would run on with nothing to show
// and nothing to close.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <map>
#include <set>

#include "platform/x11/qt_connection.h"
#include "platform/x11/xwindow.h"

namespace platform::x11 {
namespace {

constexpr char kFilterName[] = "balloonstory-destroyed-windows";

// A child of the application: it goes with it, and leaves its event dispatcher then.
class DestroyedWindows : public QObject, public QAbstractNativeEventFilter {
public:
    explicit DestroyedWindows(QCoreApplication* application) : QObject(application) {
        setObjectName(kFilterName);
        application->installNativeEventFilter(this);
    }

    void Watch(QWidget& window) { watched_[static_cast<xcb_window_t>(window.internalWinId())] = &window; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & ~0x80;
        if (kind == 0) {
            // Qt's own requests on a window that is gone (hiding it as it closes, destroying
            // it as it is deleted) fail: there is nothing to tell anyone about that.
            return gone_.contains(reinterpret_cast<const xcb_generic_error_t*>(event)->resource_id);
        }
        if (kind != XCB_DESTROY_NOTIFY) return false;
        const xcb_window_t id = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        const auto found = watched_.find(id);
        if (found == watched_.end()) return false;
        const QPointer<QWidget> window = found->second;
        watched_.erase(found);
        // Qt destroys a window itself when it deletes the widget or makes it a new one.
        if (!window || window->internalWinId() != id) return false;
        gone_.insert(id);
        QMetaObject::invokeMethod(
            window,
            [window] {
                if (window) window->close();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::map<xcb_window_t, QPointer<QWidget>> watched_;
    std::set<xcb_window_t> gone_;
};

}  // namespace

void CloseWhenDestroyed(QWidget& window) {
    if (!QtConnection() || !window.internalWinId()) return;
    QCoreApplication* application = QCoreApplication::instance();
    auto* filter =
        static_cast<DestroyedWindows*>(application->findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly));
    if (!filter) filter = new DestroyedWindows(application);
    filter->Watch(window);
}

}  // namespace platform::x11
