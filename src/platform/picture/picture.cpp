// Files are held open under a shared lock for as long as their graphic lives: a graphic
// reads the rest of its data when it is first rendered.
#include "platform/picture/picture.h"

#include <string_view>

#include <QSize>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/picture/jpeg_image.h"

namespace platform {
namespace {

struct GraphicKind {
    std::string_view extension;
    std::unique_ptr<TGraphic> (*create)();
};

std::unique_ptr<TGraphic> MakeJpeg() { return std::make_unique<TJPEGImage>(); }

// Compared ignoring case.
constexpr GraphicKind kKinds[] = {{"jpeg", MakeJpeg}, {"jpg", MakeJpeg}};

const GraphicKind* FindKind(std::string_view extension) {
    for (const GraphicKind& kind : kKinds)
        if (EqualIgnoringAsciiCase(kind.extension, extension)) return &kind;
    return nullptr;
}

}  // namespace

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const std::string& filename) {
    const std::string extension = FileExtension(filename);
    const GraphicKind* kind = FindKind(extension);
    if (!kind) throw Exception("拡張子 ." + extension + " の画像形式は処理できません");
    std::unique_ptr<TGraphic> graphic = kind->create();
    graphic->Load(std::make_unique<SharedFile>(filename));
    graphic_ = std::move(graphic);
}

Rendering TPicture::Render(QSize device_size, ScreenColours colours) {
    if (!graphic_) return {};
    return graphic_->Render(device_size, colours);
}

}  // namespace platform
