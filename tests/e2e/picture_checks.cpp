/*
 * Compares window screenshots with expected RGB pixels, polling until they match, and writes
 * picture bytes to "[]/balloonpicture.jpeg". WaitForPicture uses CountDifferent on each
 * screenshot.
 */
#include "picture_checks.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

int CountDifferent(const Image& shot, const std::vector<std::uint8_t>& rgb) {
    int different = 0;
    // Counts whole pixels, not bytes; any trailing partial triple is ignored. For example, 7 bytes
    // give 2 pixels.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        different += shot.rgb[i] != rgb[i] || shot.rgb[i + 1] != rgb[i + 1] || shot.rgb[i + 2] != rgb[i + 2];
    return different;
}

Image WaitForPicture(XClient& x, WindowId window, const std::vector<std::uint8_t>& expected, int tolerated, int side,
                     int attempts) {
    Image shot;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        shot = x.Screenshot(window);
        // The size check comes first, so CountDifferent only reads a shot of side × side.
        if (shot.width == side && shot.height == side && CountDifferent(shot, expected) <= tolerated) break;
        std::this_thread::sleep_for(100ms);
    }
    // A shot that never matched still comes back, so callers check it again.
    return shot;
}

void WritePicture(const std::filesystem::path& folder, const fixtures::Bytes& bytes) {
    std::filesystem::create_directory(folder / "[]");
    std::ofstream(folder / "[]" / "balloonpicture.jpeg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace e2e
