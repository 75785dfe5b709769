// The JPEG picture as the picture control meets it: loaded from the file's bytes (the
// header check), then decoded and stretched at the first render, and again when the window
// moves to a screen of another density. The first input byte chooses the display: bit 0
// a palette display (colours quantised), bits 1 to 3 the target size, bits 4 and 5 the
// device pixel ratio of the first render; the second render is at the next ratio.
//
// What is rendered must be the target's device size exactly, or nothing where the decode
// stopped before any row; on the palette path, at most 236 colours, every pixel's index
// within the palette.
#include <QApplication>
#include <QImage>
#include <QSizeF>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/exception.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/picture/jpeg_image.h"

using fuzz::Require;

namespace {

// Sizes that shrink, grow and distort, and the picture control's own. Small ones first:
// the seeds use them, and they keep the campaign fast.
constexpr QSize kTargets[] = {{64, 48}, {400, 400}, {1, 1}, {3, 97}, {97, 3}, {129, 127}, {640, 2}, {33, 33}};
// Qt's ratios for Xft.dpi 96, 192, 144 and 120.
constexpr qreal kRatios[] = {1, 2, 1.5, 1.25};

QSize DeviceSize(QSize target, qreal ratio) { return (QSizeF(target) * ratio).toSize(); }

// Renders the picture at `target`'s device size for that ratio, twice (the second from
// what the first decoded), and checks what the control would put on the screen.
void RenderAndCheck(platform::TJPEGImage& picture, QSize target, qreal ratio, bool palette_display) {
    const QSize device = DeviceSize(target, ratio);
    const auto colours = palette_display ? platform::ScreenColours::Palette : platform::ScreenColours::True;
    for (int pass = 0; pass < 2; ++pass) {
        const platform::Rendering rendering = picture.Render(device, colours);
        Require(pass == 0 || !rendering.error, "an error told twice");
        if (!rendering.image) continue;
        const QImage& image = *rendering.image;
        Require(image.size() == device, "rendered at another size than the device's");
        if (!palette_display) continue;
        Require(image.format() == QImage::Format_Indexed8, "not quantised for a palette display");
        const int palette = image.colorCount();
        Require(palette >= 1 && palette <= platform::jpeg::kQuantisedColours, "a palette of a wrong size");
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x) Require(row[x] < palette, "a pixel's index past the palette");
        }
    }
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

// The decoder may hold 64 MB plus 1 KiB for each byte of its file: inputs up to this size
// keep that within 192 MB, so that the run's RSS limit (512 MB) still catches a decode that
// takes more than the rule allows.
constexpr std::size_t kLargestInput = 128 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kLargestInput) return 0;
    const std::uint8_t choice = data[0];
    const bool palette_display = (choice & 1) != 0;
    const QSize target = kTargets[(choice >> 1) % std::size(kTargets)];
    const std::size_t ratio = (choice >> 4) % std::size(kRatios);
    const std::span<const std::uint8_t> jpeg(data + 1, size - 1);

    platform::TJPEGImage picture;
    try {
        picture.LoadFromBytes(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    } catch (const platform::Exception&) {
        return 0;
    }
    RenderAndCheck(picture, target, kRatios[ratio], palette_display);
    // The window moved to a screen of another density: the picture decodes again.
    RenderAndCheck(picture, target, kRatios[(ratio + 1) % std::size(kRatios)], palette_display);
    CheckDecode(jpeg, DeviceSize(target, kRatios[ratio]), palette_display);
    return 0;
}
