// What the picture tests look for in the window: the pixels of a screenshot against the
// expected picture, waited for, and the picture file put where the program looks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "image.h"
#include "jpeg_fixtures.h"
#include "xclient.h"

namespace e2e {

// Pixels of `shot` that differ from the RGB triples `rgb`.
int CountDifferent(const Image& shot, const std::vector<std::uint8_t>& rgb);

// Screenshots until the window shows `expected` (side x side) or the time is up (about
// a tenth of a second an attempt); returns the last.
Image WaitForPicture(XClient& x, WindowId window, const std::vector<std::uint8_t>& expected, int tolerated = 0,
                     int side = 400, int attempts = 50);

// Writes `bytes` as the picture of the story in `folder`.
void WritePicture(const std::filesystem::path& folder, const fixtures::Bytes& bytes);

}  // namespace e2e
