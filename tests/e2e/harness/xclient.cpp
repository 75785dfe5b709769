/*
 * Implements the X client on its own Xlib connection, opened after a once-per-process setup that
 * makes every Xlib error silent, so a query on a window that has gone returns failure instead of
 * ending the process. Managed windows come from the root's _NET_CLIENT_LIST when the window
 * manager lists it in _NET_SUPPORTED, otherwise from a two-level search of the tree for WM_STATE.
 * Input goes through XTEST, and most actions end with XSync so the server has processed them
 * before the call returns. A hidden 1×1 window watched for property changes serves as a clock for
 * ServerTime.
 */
#include "xclient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// Returning 0 without reporting makes every X error silent; callers see failures only through zero
// statuses or null data.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Gives an empty vector for a missing property, a failed request or any format but 32. Xlib hands
// format-32 data back as an array of long, hence unsigned long. The length is in 32-bit units, so
// at most 65536 entries are read.
std::vector<unsigned long> WindowListProperty(Display* display, Window window, ::Atom property) {
    ::Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, property, 0, 65536, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    // Data is freed whenever Xlib returned some, including when the format did not match.
    if (data) XFree(data);
    return out;
}

// Latin-1 code points equal their byte values, so each byte of 0x80 or more becomes two UTF-8
// bytes: 0xE9 gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
std::string Latin1ToUtf8(const unsigned char* bytes, unsigned long count) {
    std::string out;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

void InstallQuietXErrorHandler() {
    // call_once lets every XClient and observer call this freely while the setup happens once.
    static std::once_flag once;
    std::call_once(once, [] {
        // Must run before any display is opened for the observer's second thread to use Xlib.
        XInitThreads();
        // COMPOUND_TEXT titles are converted through the locale.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        // The handler is process-wide, so it covers every connection, the observer's included.
        XSetErrorHandler(IgnoreXError);
    });
}

// The decoding is chosen by the type the property actually has, not by its name; an unknown type,
// a deleted property or a failed read all give an empty string. The length limit of 1 << 20 is in
// 32-bit units, up to 4 MiB of text.
std::string ReadTextProperty(Display* display, WindowId window, unsigned long property) {
    ::Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success ||
        !data) {
        return out;
    }
    if (type == XInternAtom(display, "UTF8_STRING", False)) {
        out.assign(reinterpret_cast<char*>(data), count);
    } else if (type == XA_STRING) {
        out = Latin1ToUtf8(data, count);
    } else if (type == XInternAtom(display, "COMPOUND_TEXT", False)) {
        // Conversion results of Success or above mean text came back (a positive value counts
        // characters that could not be converted); the pieces of a multi-part list are joined with
        // no separator.
        XTextProperty text{data, type, format, count};
        char** list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(display, &text, &list, &n) >= Success && list) {
            for (int i = 0; i < n; ++i) out += list[i];
            XFreeStringList(list);
        }
    }
    XFree(data);
    return out;
}

// Throws when the display cannot be opened or lacks XTEST, closing the connection first in the
// second case.
XClient::XClient(const std::string& display_name) {
    InstallQuietXErrorHandler();
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) throw std::runtime_error("cannot open display " + display_name);
    int event, error, major, minor;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        throw std::runtime_error("the X server has no XTEST extension");
    }
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // An InputOnly window placed off-screen and selecting only PropertyChangeMask, so ServerTime
    // gets the PropertyNotify for its own changes and nothing is drawn.
    clock_window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                                  CopyFromParent, CWEventMask, &attributes);
    // Ensures the clock window exists on the server before the constructor returns.
    XSync(display_, False);
}

XClient::~XClient() {
    XDestroyWindow(display_, clock_window_);
    XCloseDisplay(display_);
}

// Passing False creates the atom when it does not exist yet, so a real atom always comes back.
unsigned long XClient::Intern(const char* name) { return XInternAtom(display_, name, False); }

namespace {

// Clients by the state the window manager puts on them, for window managers that keep
// no client list (weston's): the windows it manages sit at most one frame below the root.
std::vector<unsigned long> StatedWindows(Display* display, ::Atom wm_state) {
    std::vector<unsigned long> found;
    // Returns an empty list when XQueryTree fails, for example on a window that has just gone.
    auto children = [&](Window parent) {
        Window root, returned_parent;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(display, parent, &root, &returned_parent, &list, &count) && list) out.assign(list, list + count);
        if (list) XFree(list);
        return out;
    };
    auto stated = [&](Window window) {
        int count = 0;
        ::Atom* properties = XListProperties(display, window, &count);
        const bool has = properties && std::find(properties, properties + count, wm_state) != properties + count;
        if (properties) XFree(properties);
        return has;
    };
    // A top-level window with WM_STATE is itself the client and its children are not searched;
    // otherwise its direct children are checked, which covers one frame level.
    for (Window top : children(DefaultRootWindow(display))) {
        if (stated(top)) {
            found.push_back(top);
            continue;
        }
        for (Window inner : children(top))
            if (stated(inner)) found.push_back(inner);
    }
    return found;
}

}  // namespace

// Each window's pid is the first value of _NET_WM_PID (0 when absent) and its title is read from
// _NET_WM_NAME only, so a window with just WM_NAME gets an empty title.
std::vector<ClientInfo> XClient::Clients() {
    std::vector<ClientInfo> clients;
    const Window root = DefaultRootWindow(display_);
    const auto supported = WindowListProperty(display_, root, Intern("_NET_SUPPORTED"));
    // Checking _NET_SUPPORTED keeps a window manager that lists clients but has none yet apart
    // from one that keeps no list: the first gives an empty result with no fallback.
    const bool listed = std::ranges::find(supported, Intern("_NET_CLIENT_LIST")) != supported.end();
    const auto windows = listed ? WindowListProperty(display_, root, Intern("_NET_CLIENT_LIST"))
                                : StatedWindows(display_, Intern("WM_STATE"));
    for (auto window : windows) {
        ClientInfo info;
        info.window = window;
        auto pid = WindowListProperty(display_, window, Intern("_NET_WM_PID"));
        if (!pid.empty()) info.pid = static_cast<pid_t>(pid[0]);
        info.title = Title(window);
        XClassHint hint{};
        if (XGetClassHint(display_, window, &hint)) {
            if (hint.res_class) info.wm_class = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        clients.push_back(std::move(info));
    }
    return clients;
}

std::optional<WindowId> XClient::WaitForClient(pid_t pid, std::chrono::milliseconds timeout,
                                               const std::function<bool(const ClientInfo&)>& accept) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The scan comes before the deadline check, so even a zero timeout looks once; the first
        // match in list order wins.
        for (const auto& client : Clients()) {
            if (client.pid == pid && (!accept || accept(client))) return client.window;
        }
        // Polls every 5 ms until the deadline.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool XClient::Exists(WindowId window) {
    XWindowAttributes attributes;
    // With the quiet handler a BadWindow makes this return 0 instead of aborting.
    return XGetWindowAttributes(display_, window, &attributes) != 0;
}

bool XClient::Viewable(WindowId window) {
    XWindowAttributes attributes;
    // IsViewable needs the window and all its ancestors mapped.
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

Rect XClient::Geometry(WindowId window) {
    XWindowAttributes attributes;
    // The size excludes the window's border; the origin is translated to root coordinates, so a
    // client at 5,30 inside a frame at 100,100 reports 105,130.
    if (!XGetWindowAttributes(display_, window, &attributes)) throw std::runtime_error("window has gone");
    Window child;
    Rect rect{0, 0, attributes.width, attributes.height};
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rect.x, &rect.y, &child);
    return rect;
}

// Climbs parents until the next one is the root, so a window directly under the root is its own
// frame; if XQueryTree fails it stops at the window reached so far.
WindowId XClient::Frame(WindowId window) {
    Window root = DefaultRootWindow(display_);
    Window current = window;
    for (;;) {
        Window parent = 0, returned_root = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, current, &returned_root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        current = parent;
    }
    return current;
}

std::string XClient::Title(WindowId window) { return ReadTextProperty(display_, window, Intern("_NET_WM_NAME")); }

std::string XClient::WmName(WindowId window) { return ReadTextProperty(display_, window, XA_WM_NAME); }

std::string XClient::IconName(WindowId window) {
    return ReadTextProperty(display_, window, Intern("_NET_WM_ICON_NAME"));
}

WindowId XClient::Focus() {
    Window focus;
    int revert;
    // The focus may be None or PointerRoot rather than a client window.
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

int XClient::ScreenDepth() { return DefaultDepth(display_, DefaultScreen(display_)); }

// Reads the window's own contents at its current size into row-major 8-bit RGB.
Image XClient::Screenshot(WindowId window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) throw std::runtime_error("window has gone");
    XImage* ximage = XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!ximage) throw std::runtime_error("XGetImage failed");
    Image image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    const Visual* visual = attributes.visual;
    // For TrueColor and DirectColor the value is split by the visual's masks; other visuals look
    // each pixel up in the colormap.
    const bool true_colour = visual->c_class == TrueColor || visual->c_class == DirectColor;
    // Caches one XQueryColor round trip per distinct pixel value.
    std::map<unsigned long, Rgb> palette;  // pixel value -> colour, for palette screens
    // Shifts the mask down to its lowest set bit and scales the field to 0..255. With a 565 red
    // mask 0xF800, shift is 11 and mask 0x1F; a field of 16 gives 16*255/31 = 131, and 31 gives
    // 255.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        unsigned long value = (pixel >> shift) & mask;
        return static_cast<std::uint8_t>(mask ? value * 255 / mask : 0);
    };
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            unsigned long pixel = XGetPixel(ximage, x, y);
            Rgb colour;
            if (true_colour) {
                colour = {channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                          channel(pixel, visual->blue_mask)};
            } else {
                auto found = palette.find(pixel);
                if (found == palette.end()) {
                    XColor xcolour{};
                    xcolour.pixel = pixel;
                    // XQueryColor returns 16-bit components; the shift keeps the high byte, so
                    // 0xFFFF becomes 0xFF.
                    XQueryColor(display_, attributes.colormap, &xcolour);
                    found = palette
                                .emplace(pixel, Rgb{static_cast<std::uint8_t>(xcolour.red >> 8),
                                                    static_cast<std::uint8_t>(xcolour.green >> 8),
                                                    static_cast<std::uint8_t>(xcolour.blue >> 8)})
                                .first;
                }
                colour = found->second;
            }
            // Three bytes per pixel: x=2, y=1 in a 400-wide image starts at (400+2)*3 = 1206.
            auto* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
        }
    }
    XDestroyImage(ximage);
    return image;
}

// Geometry throws if the window has gone; the sync makes the motion land before a following press.
void XClient::MoveTo(WindowId window, int x, int y) {
    Rect rect = Geometry(window);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rect.x + x, rect.y + y, CurrentTime);
    XSync(display_, False);
}

void XClient::Press(Button button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
}

void XClient::Release(Button button) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void XClient::Click(WindowId window, int x, int y, Button button) {
    MoveTo(window, x, y);
    Press(button);
    Release(button);
}

// Left button pressed, 40 ms, released, 40 ms, pressed, 40 ms, released: about 120 ms in all.
void XClient::DoubleClick(WindowId window, int x, int y) {
    // Paced like a quick hand: events of one millisecond are not taken as a double click.
    constexpr auto kGap = std::chrono::milliseconds(40);
    MoveTo(window, x, y);
    for (int i = 0; i < 2; ++i) {
        if (i) std::this_thread::sleep_for(kGap);
        Press();
        std::this_thread::sleep_for(kGap);
        Release();
    }
}

void XClient::ClickBurst(WindowId window, const std::vector<std::pair<int, int>>& points,
                         std::chrono::microseconds interval) {
    // The client area is read once, so moving the window during the burst is not followed.
    const Rect rect = Geometry(window);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Deadlines count from the start, so a late wake does not delay later clicks: with 500 µs,
        // the fourth point is due at 1.5 ms.
        std::this_thread::sleep_until(start + i * interval);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rect.x + points[i].first, rect.y + points[i].second,
                             CurrentTime);
        XTestFakeButtonEvent(display_, kLeft, True, CurrentTime);
        XTestFakeButtonEvent(display_, kLeft, False, CurrentTime);
        // Flushes without waiting for the server; the only sync comes after the last click.
        XFlush(display_);
    }
    XSync(display_, False);
}

void XClient::Keys(const std::vector<std::string>& keysyms) {
    std::vector<unsigned> codes;
    // Every name is resolved before anything is sent, so an unknown one throws with no key left
    // pressed.
    for (const auto& name : keysyms) {
        KeySym sym = XStringToKeysym(name.c_str());
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (!code) throw std::invalid_argument("no key for " + name);
        codes.push_back(code);
    }
    for (auto code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // Releases in reverse, so {"Alt_L", "F4"} gives Alt down, F4 down, F4 up, Alt up.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
}

void XClient::SendWmMessage(WindowId window, const char* type, const std::vector<long>& data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern(type);
    event.xclient.format = 32;
    // At most five longs fit a 32-bit client message; extras are dropped and missing ones stay
    // zero.
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
    // Sent to the root with the substructure masks, the EWMH way of reaching the window manager.
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

void XClient::SendDeleteWindow(WindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the client window with no event mask, which delivers it to that window's
    // owner.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

Rect XClient::Pointer() {
    Window root, child;
    Rect at;
    int window_x, window_y;
    unsigned mask;
    // The root-relative position; width and height stay 0.
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &at.x, &at.y, &window_x, &window_y, &mask);
    return at;
}

void XClient::RequestMaximize(WindowId window) {
    constexpr long kAdd = 1;
    constexpr long kFromPager = 2;
    // EWMH action 1 adds the states and source 2 marks a pager request; both axes go in one
    // message.
    SendWmMessage(window, "_NET_WM_STATE",
                  {kAdd, static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_VERT")),
                   static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_HORZ")), kFromPager});
}

void XClient::RequestMinimize(WindowId window) {
    // XIconifyWindow sends WM_CHANGE_STATE to the root for the window manager to act on.
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XSync(display_, False);
}

void XClient::RequestClose(WindowId window) {
    constexpr long kFromPager = 2;
    SendWmMessage(window, "_NET_CLOSE_WINDOW", {CurrentTime, kFromPager});
}

void XClient::DestroyWindow(WindowId window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
}

unsigned long XClient::ServerTime() {
    unsigned char none = 0;
    // Appending zero bytes leaves WM_NAME unchanged yet still makes the server send a
    // PropertyNotify carrying its time.
    XChangeProperty(display_, clock_window_, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &none, 0);
    XEvent event;
    // Blocks until that notification; since it follows every earlier request on this connection,
    // the time is read after they were processed.
    XWindowEvent(display_, clock_window_, PropertyChangeMask, &event);
    return event.xproperty.time;
}

}  // namespace e2e
