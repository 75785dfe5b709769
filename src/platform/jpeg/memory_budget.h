// What a decode may take: the budget a file earns (see Limits) and what the machine can
// give now.
#pragma once

#include <cstdint>

struct jpeg_decompress_struct;

namespace platform::jpeg {

struct Limits;

// Bytes of the whole-picture buffers of a decode set up in `cinfo` (its output settings
// made): what it goes through, counted as coefficients, and what it holds at once.
struct Footprint {
    std::uint64_t gone_through = 0;
    std::uint64_t held = 0;
};
Footprint MeasureFootprint(const jpeg_decompress_struct& cinfo, bool quantise);

// The bytes of whole-picture buffers a file of `file_size` bytes may cost.
std::uint64_t FileBudget(const Limits& limits, std::uint64_t file_size);

// The system's estimate of what can be allocated without swapping (MemAvailable), or less
// where the process's control group allows less; UINT64_MAX when neither can be read.
std::uint64_t AvailableMemory();

}  // namespace platform::jpeg
