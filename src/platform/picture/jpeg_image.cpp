// The decoded bitmap becomes a QImage (24-bit RGB, or 8-bit with the quantiser's palette)
// at the device size, so that the control puts it unscaled: on a dense screen the
// picture's own detail shows, instead of a bitmap at the logical size blown up.
#include "platform/picture/jpeg_image.h"

#include <QImage>
#include <QSize>

#include <string>

#include "platform/jpeg/jpeg_decoder.h"

namespace platform {
namespace {

// The box gives the code; standard error gets which file and libjpeg's own words, as for
// a file that cannot be read.
Exception JpegError(const std::string& message, const ByteSource& source, const std::string& reason) {
    const std::string path = source.FullPath();
    return Exception(message, path.empty() ? std::string() : "cannot decode " + path + ": " + reason);
}

std::string JpegMessage(int code) { return "JPEG エラー #" + std::to_string(code); }

// The code alone would leave a person guessing why their photo is missing.
Exception DecodeError(int code, const jpeg::Stretched& picture, const ByteSource& source) {
    std::string message = JpegMessage(code);
    if (picture.out_of_memory) {
        message += ": メモリが足りません";
        if (picture.memory_needed != 0)
            message +=
                " (この画像には " + std::to_string((picture.memory_needed + (1 << 20) - 1) >> 20) + " MB 要ります)";
    }
    return JpegError(message, source, picture.reason);
}

std::shared_ptr<const QImage> ToImage(const jpeg::Stretched& picture) {
    if (picture.width == 0) return nullptr;
    const int w = picture.width;
    const int h = picture.height;
    const int bytes_per_line = picture.indexed ? w : 3 * w;
    auto image = std::make_shared<QImage>(w, h, picture.indexed ? QImage::Format_Indexed8 : QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        std::copy_n(picture.pixels.data() + static_cast<std::size_t>(y) * bytes_per_line, bytes_per_line,
                    image->scanLine(y));
    if (picture.indexed) {
        QList<QRgb> colours;
        for (std::size_t i = 0; i + 2 < picture.palette.size(); i += 3)
            colours.push_back(qRgb(picture.palette[i], picture.palette[i + 1], picture.palette[i + 2]));
        image->setColorTable(colours);
    }
    return image;
}

}  // namespace

TJPEGImage::TJPEGImage() = default;

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Load(std::unique_ptr<ByteSource> source) {
    // An empty file loads; it fails only when it is rendered.
    std::uint8_t first = 0;
    int code = 0;
    std::string reason;
    if (source->ReadAt(0, {&first, 1}) != 0) code = jpeg::CheckHeader(*source, &reason);
    // A file that cannot be read says so, whatever libjpeg made of what it got.
    source->ThrowIfReadFailed();
    if (code != 0) throw JpegError(JpegMessage(code), *source, reason);
    source_ = std::move(source);
    decoded_.reset();
}

Rendering TJPEGImage::Render(QSize device_size, ScreenColours colours) {
    if (device_size.isEmpty() || !source_) return {};
    if (decoded_ && decoded_->width == device_size.width() && decoded_->height == device_size.height() &&
        decoded_->colours == colours)
        return {decoded_->image, std::nullopt};
    const bool first = !decoded_;
    jpeg::Stretched picture;
    const int code = jpeg::DecodeStretched(*source_, device_size.width(), device_size.height(),
                                           colours == ScreenColours::Palette, picture);
    decoded_ = Decoded{device_size.width(), device_size.height(), colours, ToImage(picture)};
    if (code != 0 && first) return {decoded_->image, DecodeError(code, picture, *source_)};
    return {decoded_->image, std::nullopt};
}

}  // namespace platform
