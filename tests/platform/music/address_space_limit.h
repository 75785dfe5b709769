// A process that the system gives little more memory than it has: for the refusals of
// memory and threads to be real ones. Only in a child process (a death test), since the
// limit cannot be raised again. The sanitizers map far more address space than they use, so
// their builds cannot stand such a limit.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BALLOONSTORY_SANITIZED 1
#else
#define BALLOONSTORY_SANITIZED 0
#endif

namespace test_support {

// From now on, at most `room` bytes more address space than is mapped now: a thread's stack
// (8 MB) or a larger allocation is refused.
inline void LimitAddressSpace(std::size_t room) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + room;
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
}

}  // namespace test_support
