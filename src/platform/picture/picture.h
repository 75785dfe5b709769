// The picture container behind TImage: finds the graphic kind by the file's extension,
// loads the file into it and renders it for a screen. Qt types stay forward-declared.
#pragma once

#include <memory>
#include <string>

#include "platform/picture/graphic.h"

namespace platform {

class TPicture {
public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // `filename` may use "\" as separator; messages show it as given. Throws
    // platform::Exception; the current graphic is replaced only on success.
    void LoadFromFile(const std::string& filename);
    bool Empty() const { return graphic_ == nullptr; }
    TGraphic* Graphic() const { return graphic_.get(); }
    // The graphic at `device_size` (see TGraphic::Render); nothing when empty.
    Rendering Render(QSize device_size, ScreenColours colours);

private:
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace platform
