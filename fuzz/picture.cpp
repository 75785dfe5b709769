// The JPEG picture as the picture control meets it: loaded from the file's bytes (the
// header check), then decoded and stretched at the first draw, and again when the window
// moves to a screen of another density. The first input byte chooses the display: bit 0
// a palette display (colours quantised), bits 1 to 3 the target size, bits 4 and 5 the
// device pixel ratio of the first draw; the second draw is at the next ratio.
//
// What is drawn must cover the target's device pixels exactly, or nothing where the
// decode stopped before any row; on the palette path, at most 236 colours, every pixel's
// index within the palette.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSizeF>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/exception.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/picture/jpeg_image.h"

using fuzz::Require;

namespace {

constexpr int kPaletteDisplayBits = 8;
constexpr int kTrueColourDisplayBits = 24;

// Sizes that shrink, grow and distort, and the picture control's own. Small ones first:
// the seeds use them, and they keep the campaign fast.
constexpr QSize kTargets[] = {{64, 48}, {400, 400}, {1, 1}, {3, 97}, {97, 3}, {129, 127}, {640, 2}, {33, 33}};
// Qt's ratios for Xft.dpi 96, 192, 144 and 120.
constexpr qreal kRatios[] = {1, 2, 1.5, 1.25};

QSize DeviceSize(QSize target, qreal ratio) { return (QSizeF(target) * ratio).toSize(); }

// Draws the picture at `target` on a fresh canvas of that ratio, twice (the second from
// what the first decoded), and checks what reached the canvas.
void DrawAndCheck(platform::TJPEGImage& picture, QSize target, qreal ratio, bool palette_display) {
    const QSize device = DeviceSize(target, ratio);
    // A margin of transparent pixels shows anything drawn past the target.
    QImage canvas(device.width() + 3, device.height() + 3, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    canvas.setDevicePixelRatio(ratio);
    {
        QPainter painter(&canvas);
        for (int pass = 0; pass < 2; ++pass) {
            try {
                picture.Draw(painter, QRect(QPoint(0, 0), target));
            } catch (const platform::Exception&) {
            }
        }
    }
    const QRect expected(QPoint(0, 0), device);
    bool any = false, all = true, outside = false;
    std::set<QRgb> colours;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            const bool drawn = qAlpha(row[x]) != 0;
            if (!expected.contains(x, y)) {
                outside = outside || drawn;
                continue;
            }
            any = any || drawn;
            all = all && drawn;
            if (drawn && palette_display) colours.insert(row[x]);
        }
    }
    Require(!outside, "drawn outside the target");
    Require(!any || all, "the target is only partly covered");
    Require(colours.size() <= platform::jpeg::kQuantisedColours, "more colours than the palette has");
}

// The decoder's own output at a device size: its size, and on the palette path a palette
// of at most 236 colours that every pixel's index falls within.
void CheckDecode(std::span<const std::uint8_t> jpeg, QSize device, bool palette_display) {
    platform::jpeg::Stretched out;
    platform::jpeg::DecodeStretched(jpeg, device.width(), device.height(), palette_display, out);
    if (out.width == 0) return;
    Require(out.width == device.width() && out.height == device.height(), "decoded at another size");
    Require(!palette_display || out.indexed, "not quantised for a palette display");
    const std::size_t pixels = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    Require(out.pixels.size() == pixels * (out.indexed ? 1 : 3), "pixel data of another size");
    if (!out.indexed) return;
    const std::size_t colours = out.palette.size() / 3;
    Require(out.palette.size() % 3 == 0 && colours >= 1 && colours <= platform::jpeg::kQuantisedColours,
            "a palette of a wrong size");
    for (std::uint8_t index : out.pixels) Require(index < colours, "a pixel's index past the palette");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const bool palette_display = (choice & 1) != 0;
    const QSize target = kTargets[(choice >> 1) % std::size(kTargets)];
    const std::size_t ratio = (choice >> 4) % std::size(kRatios);
    const std::span<const std::uint8_t> jpeg(data + 1, size - 1);

    platform::TJPEGImage picture(palette_display ? kPaletteDisplayBits : kTrueColourDisplayBits);
    try {
        picture.LoadFromBytes(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    } catch (const platform::Exception&) {
        return 0;
    }
    DrawAndCheck(picture, target, kRatios[ratio], palette_display);
    // The window moved to a screen of another density: the picture decodes again.
    DrawAndCheck(picture, target, kRatios[(ratio + 1) % std::size(kRatios)], palette_display);
    CheckDecode(jpeg, DeviceSize(target, kRatios[ratio]), palette_display);
    return 0;
}
