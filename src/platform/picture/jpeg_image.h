// The JPEG graphic: checks the header at load and decodes at the first render into a
// bitmap of the screen's size in device pixels; again only when that size or the
// screen's colours change (a screen of another density or depth). The source is kept for
// those decodes and read only as far as the picture goes, so a file's size beyond its
// picture costs nothing.
#pragma once

#include <memory>
#include <optional>

#include "platform/picture/graphic.h"

namespace platform {

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    void Load(std::unique_ptr<ByteSource> source) override;
    Rendering Render(QSize device_size, ScreenColours colours) override;

private:
    struct Decoded {
        int width;  // in device pixels
        int height;
        ScreenColours colours;
        std::shared_ptr<const QImage> image;
    };

    std::unique_ptr<ByteSource> source_;
    // The last render's; none before the first. The data's error is told by the first
    // render only: a later decode of the same data meets it again.
    std::optional<Decoded> decoded_;
};

}  // namespace platform
