// A graphic is loaded once and rendered for a screen: at that screen's size in device
// pixels and in the colours it can show. Putting the result on the screen is the
// control's business. Qt types stay forward-declared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/exception.h"
#include "platform/files.h"

class QImage;
class QSize;

namespace platform {

// What a screen can show: any colour, or a palette of at most 256 entries (8 bits per
// pixel), where pictures are quantised and drawn as palette indices.
enum class ScreenColours { True, Palette };

// A graphic at device pixels. `image` is null where nothing could be decoded; on a palette
// screen it is 8-bit indexed. `error` is the data's error that stopped the decode (what
// was decoded before it is in `image`); it is given once, by the render that met it.
struct Rendering {
    std::shared_ptr<const QImage> image;
    std::optional<Exception> error;
};

class TGraphic {
public:
    virtual ~TGraphic() = default;
    // Keeps the source for as long as the graphic needs its data: reads what it must at
    // once and the rest when first rendered. Throws platform::Exception when the data
    // cannot be used.
    virtual void Load(std::unique_ptr<ByteSource> source) = 0;
    void LoadFromBytes(std::vector<std::uint8_t> bytes) { Load(std::make_unique<MemorySource>(std::move(bytes))); }
    // The graphic stretched to `device_size`; decodes only when the size or the colours
    // differ from the last render's.
    virtual Rendering Render(QSize device_size, ScreenColours colours) = 0;
};

}  // namespace platform
