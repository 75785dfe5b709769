#include "platform/x11/display.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace platform::x11 {

namespace {

// Qt's X plugin takes "-display NAME", also spelt with two dashes, as its own option.
const char* DisplayOption(int argc, char** argv) {
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--")) arg.remove_prefix(1);
        if (arg == "-display") name = argv[++i];
    }
    return name;
}

// Qt's messages while it starts, held back: on success they go out as usual, on a fatal
// error the one line replaces them.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

struct StartWatch {
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
    std::string program;
    std::string display;
};
StartWatch* start_watch = nullptr;

void WatchStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    StartWatch& watch = *start_watch;
    if (type != QtFatalMsg) {
        watch.held.push_back({type, context.category ? context.category : "", text});
        return;
    }
    // Qt's X plugin says why it could not connect under its own category.
    std::string reason = "cannot open X display " + watch.display;
    bool connection = false;
    for (const HeldMessage& message : watch.held) connection = connection || message.category == "qt.qpa.xcb";
    if (!connection) reason = text.section(QLatin1Char('\n'), 0, 0).toStdString();
    std::fprintf(stderr, "%s: %s\n", watch.program.c_str(), reason.c_str());
    std::fflush(stderr);
    // Qt would abort once this returns.
    std::_Exit(1);
}

}  // namespace

void DisplayCheck::Disconnect::operator()(xcb_connection_t* c) const { xcb_disconnect(c); }

DisplayCheck::DisplayCheck(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0) return;
    // The window code speaks X; do not let Qt pick another window system.
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "xcb", 1);
    const char* option = DisplayOption(argc, argv);
    const char* display = option ? option : std::getenv("DISPLAY");
    if (!display || !*display)
        throw Exception("no X display: DISPLAY is not set (run it on a desktop, or under xvfb-run)");
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display, nullptr));
    if (xcb_connection_has_error(connection.get())) throw Exception(std::string("cannot open X display ") + display);
    display_ = display;
    connection_ = std::move(connection);
}

DisplayCheck::~DisplayCheck() = default;

std::unique_ptr<QApplication> DisplayCheck::StartQt(int& argc, char** argv, const std::string& program) {
    StartWatch watch{nullptr, {}, program, display_};
    start_watch = &watch;
    watch.previous = qInstallMessageHandler(WatchStart);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(watch.previous);
    start_watch = nullptr;
    connection_.reset();
    for (const HeldMessage& message : watch.held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        if (watch.previous) watch.previous(message.type, context, message.text);
    }
    return application;
}

}  // namespace platform::x11
