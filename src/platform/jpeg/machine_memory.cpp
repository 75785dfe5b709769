#include "platform/jpeg/machine_memory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

namespace platform::jpeg {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// The number a control file holds; kUnknown for "max" (no limit) or no file.
std::uint64_t ReadNumber(const std::string& path) {
    std::string text;
    std::ifstream(path) >> text;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : kUnknown;
}

std::uint64_t MemAvailable() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kUnknown;
}

// What a control group's files say it still allows.
std::uint64_t Allows(const std::string& folder, const char* limit_file, const char* usage_file) {
    const std::uint64_t limit = ReadNumber(folder + "/" + limit_file);
    const std::uint64_t used = ReadNumber(folder + "/" + usage_file);
    if (limit == kUnknown || used == kUnknown) return kUnknown;
    return limit > used ? limit - used : 0;
}

// What the process's memory control group still allows, version 2 or 1. Inside a
// container the group's own folder is the mount's root.
std::uint64_t GroupAllows() {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    std::uint64_t allows = kUnknown;
    while (std::getline(cgroups, line)) {
        for (const auto& [prefix, mount, limit, usage] :
             {std::tuple{"0::", "/sys/fs/cgroup", "memory.max", "memory.current"},
              std::tuple{"memory:", "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes"}}) {
            const std::size_t at = line.find(':') + 1;
            const std::string_view rest = std::string_view(line).substr(prefix[0] == '0' ? 0 : at);
            if (!rest.starts_with(prefix)) continue;
            const std::string path(rest.substr(std::string_view(prefix).size()));
            std::uint64_t group = Allows(mount + path, limit, usage);
            if (group == kUnknown) group = Allows(mount, limit, usage);
            allows = std::min(allows, group);
        }
    }
    return allows;
}

}  // namespace

std::uint64_t AvailableMemory() { return std::min(MemAvailable(), GroupAllows()); }

}  // namespace platform::jpeg
