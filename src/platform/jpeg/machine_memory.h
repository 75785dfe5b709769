// How much memory the machine can give the process now.
#pragma once

#include <cstdint>

namespace platform::jpeg {

// The system's estimate of what can be allocated without swapping (MemAvailable), or less
// where the process's control group allows less; UINT64_MAX when neither can be read.
std::uint64_t AvailableMemory();

}  // namespace platform::jpeg
