// JPEG decoding with libjpeg, kept behind plain C++ types: the header check made when a
// picture is loaded, and the decode at first paint, which produces the picture already
// stretched to its target size, row by row, without keeping the full-size bitmap.
// Supports baseline and progressive Huffman-coded JPEG with one, three or four (CMYK,
// YCCK) components; arithmetic coding is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform::jpeg {

// A decoded picture at its target size: RGB triples, or palette indices when the
// colours were quantised. Empty (width 0) when decoding stopped before any output.
struct Stretched {
    int width = 0;
    int height = 0;
    bool indexed = false;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> palette;  // RGB triples, indexed pictures only
    // Whether decoding stopped because the machine could not give the memory, and the
    // bytes of the whole-picture buffers this picture needs (0 where it streams).
    bool out_of_memory = false;
    std::uint64_t memory_needed = 0;
    // libjpeg's own words for the error that stopped decoding, for someone at a terminal.
    std::string reason;
};

// Most pictures stream: rows are decoded as they are shown, and libjpeg needs a few rows'
// worth. Two kinds must go through the whole picture before or while they show it, and
// that is what the file could make a decoder spend: a picture in several scans
// (progressive) keeps every DCT coefficient until its last scan, 128 bytes a block of 8x8
// samples; a quantised picture is dithered row by row from the first to the last, and the
// two-pass quantiser of a colour picture keeps every row (3 bytes a pixel).
//
// The rule: a file may make the decoder hold or go through 64 MB plus 1 KiB for each byte
// of the file, counted as coefficients (128 bytes a block). Every block of a real picture
// costs at least one bit of Huffman code in its first scan, so a file of N bytes fills at
// most 8N blocks, 1 KiB of coefficients a byte: no complete file, whatever its size and
// scans, is refused, while a small file that only declares a huge picture is refused
// before libjpeg allocates. The base holds progressive pictures of about 20 Mpixels in
// 4:2:0 colour (10 in 4:4:4) whatever their file, so one cut short shows what came.
struct Limits {
    std::uint64_t base_memory = 64ULL << 20;
    std::uint64_t memory_per_file_byte = 1024;
    // What the machine can give now, in bytes; when unset, what the system says is
    // available (and what the process's control group still allows). A picture that
    // needs more is refused with JERR_OUT_OF_MEMORY before anything is allocated.
    std::optional<std::uint64_t> machine_memory;
    int max_scans = 100;  // far more scans than real encoders write
};

// The colour count of the palette used on displays of at most 8 bits per pixel; the
// rest of a 256-entry system palette stays with the window system.
constexpr int kQuantisedColours = 236;

// Returns 0, or libjpeg's message code when the data are not a decodable JPEG image
// (and, when `reason` is given, libjpeg's words for it there). Reads only as far as the
// header goes.
int CheckHeader(ByteSource& data, std::string* reason = nullptr);

// Decodes `data` stretched to width x height by pixel dropping and repeating.
// Colours are quantised for grey pictures and, when `low_colour_display`, for all.
// Returns 0, or the libjpeg message code of the error that stopped decoding; `out`
// then holds what was decoded so far (rows not reached are zero).
// Reads no further than the end-of-image marker, nor what libjpeg skips.
int DecodeStretched(ByteSource& data, int width, int height, bool low_colour_display, Stretched& out,
                    const Limits& limits = {});
int DecodeStretched(std::span<const std::uint8_t> data, int width, int height, bool low_colour_display, Stretched& out,
                    const Limits& limits = {});

}  // namespace platform::jpeg
