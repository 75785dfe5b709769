// Colours are allocated once per palette and kept for the run: the picture is put again at
// every paint, and the cells it took stay its own.
#include "platform/x11/palette_screen.h"

#include <QImage>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

#include "platform/c_handle.h"
#include "platform/exception.h"
#include "platform/x11/qt_connection.h"

namespace platform {
namespace {

// XDestroyImage is a macro.
void DestroyImage(XImage* image) { XDestroyImage(image); }

// Reads every cell of the colour map back with XQueryColors and returns the pixel whose colour
// lies nearest to `wanted` by squared RGB distance; on a tie the lower pixel stays. For example,
// wanting (255, 0, 0), a cell holding (250, 10, 0) scores 25 + 100 = 125.
unsigned long NearestExisting(Display* display, Colormap colormap, int cells, QRgb wanted) {
    std::vector<XColor> existing(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) existing[i].pixel = static_cast<unsigned long>(i);
    XQueryColors(display, colormap, existing.data(), cells);
    unsigned long best = 0;
    long best_distance = -1;
    for (const XColor& c : existing) {
        // X colour channels are 16-bit, so shifting by 8 brings them to Qt's 0 to 255 range.
        const long dr = (c.red >> 8) - qRed(wanted), dg = (c.green >> 8) - qGreen(wanted),
                   db = (c.blue >> 8) - qBlue(wanted);
        const long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best_distance = distance;
            best = c.pixel;
        }
    }
    return best;
}

// The bitmap's rows as X pixel values, in an image that owns them.
CHandle<XImage, DestroyImage> ToXImage(Display* display, Visual* visual, const QImage& bitmap,
                                       const std::vector<unsigned long>& pixels) {
    const int width = bitmap.width(), height = bitmap.height();
    // XDestroyImage frees the data with free().
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height));
    // An empty handle here makes Put throw its out-of-memory exception.
    if (!data) return nullptr;
    for (int row = 0; row < height; ++row) {
        const uchar* in = bitmap.constScanLine(row);
        char* out = data + static_cast<std::size_t>(row) * width;
        // A palette index with no allocated pixel is drawn as pixel 0.
        for (int column = 0; column < width; ++column)
            out[column] = static_cast<char>(in[column] < pixels.size() ? pixels[in[column]] : 0);
    }
    // With depth 8, a pad of 8 and width bytes per line, the image reads the buffer as packed rows
    // of one byte per pixel. Once created, the image owns `data`; when creation fails, the buffer
    // is freed here instead.
    CHandle<XImage, DestroyImage> image(XCreateImage(display, visual, 8, ZPixmap, 0, data, static_cast<unsigned>(width),
                                                     static_cast<unsigned>(height), 8, width));
    if (!image) std::free(data);
    return image;
}

// X pixels for a palette, allocated when it is first seen.
void AllocateColours(Display* display, const XWindowAttributes& attributes, const QList<QRgb>& colours,
                     std::vector<unsigned long>& pixels) {
    // Pixels are allocated again only when the palette's size changes, so a later palette of the
    // same size keeps the earlier pixels.
    if (pixels.size() == static_cast<std::size_t>(colours.size())) return;
    pixels.clear();
    for (QRgb colour : colours) {
        XColor wanted{};
        // Multiplying by 257 spreads 0 to 255 over X's 0 to 65535: 255 × 257 = 65535 and 128 × 257
        // = 32896.
        wanted.red = static_cast<unsigned short>(qRed(colour) * 257);
        wanted.green = static_cast<unsigned short>(qGreen(colour) * 257);
        wanted.blue = static_cast<unsigned short>(qBlue(colour) * 257);
        wanted.flags = DoRed | DoGreen | DoBlue;
        // XAllocColor returns zero when the map has no cell for the colour; the nearest existing
        // cell is used then.
        pixels.push_back(XAllocColor(display, attributes.colormap, &wanted)
                             ? wanted.pixel
                             : NearestExisting(display, attributes.colormap, attributes.visual->map_entries, colour));
    }
}

}  // namespace

void PaletteScreenImage::Put(QWidget& widget, int x, int y, const QImage& bitmap) {
    Display* display = x11::QtDisplay();
    if (!display) throw Exception("palette screen: not on X11");
    // Only an indexed bitmap gives one palette index per byte, which is what ToXImage maps to
    // pixels.
    if (bitmap.format() != QImage::Format_Indexed8) throw Exception("palette screen: the bitmap has no palette");
    const Window window = static_cast<Window>(widget.window()->winId());
    XWindowAttributes attributes;
    // ToXImage writes one byte per pixel, which suits only an 8-bit window.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.depth != 8)
        throw Exception("palette screen: the window is not 8 bits deep");

    AllocateColours(display, attributes, bitmap.colorTable(), pixels_);
    const auto image = ToXImage(display, attributes.visual, bitmap, pixels_);
    if (!image) throw Exception("palette screen: out of memory");
    // The X window counts device pixels.
    const QPointF at = QPointF(widget.mapTo(widget.window(), QPoint(x, y))) * widget.devicePixelRatioF();
    GC gc = XCreateGC(display, window, 0, nullptr);
    XPutImage(display, window, gc, image.get(), 0, 0, qRound(at.x()), qRound(at.y()),
              static_cast<unsigned>(bitmap.width()), static_cast<unsigned>(bitmap.height()));
    XFreeGC(display, gc);
    // Sends the queued requests at once, so the picture appears without waiting for other X
    // traffic.
    XFlush(display);
}

}  // namespace platform
