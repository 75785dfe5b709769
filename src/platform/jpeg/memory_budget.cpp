#include "platform/jpeg/memory_budget.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include <jpeglib.h>

#include "platform/jpeg/jpeg_decoder.h"

namespace platform::jpeg {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// The text of a small file of the kernel's; empty when it cannot be read. C's stdio rather
// than a stream: a stream's parsing brings in C++'s locale machinery, a third of a megabyte
// of the program's memory, for three numbers.
std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "re")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
        std::fclose(file);
    }
    return text;
}

// The first word of `text` as a number; kUnknown when it is none ("max": no limit).
std::uint64_t NumberIn(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n";
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(kBlanks)));
    text = text.substr(0, text.find_first_of(kBlanks));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && !text.empty() && end == text.data() + text.size() ? value : kUnknown;
}

// The number a control file holds; kUnknown for "max" or no file.
std::uint64_t ReadNumber(const std::string& path) { return NumberIn(ReadText(path)); }

std::uint64_t MemAvailable() {
    const std::string meminfo = ReadText("/proc/meminfo");
    constexpr std::string_view kKey = "MemAvailable:";
    for (std::size_t at = 0; at < meminfo.size();) {
        const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
        const std::string_view line = std::string_view(meminfo).substr(at, end - at);
        if (line.starts_with(kKey)) {
            const std::uint64_t kib = NumberIn(line.substr(kKey.size()));
            return kib == kUnknown ? kUnknown : kib * 1024;
        }
        at = end + 1;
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
    const std::string cgroups = ReadText("/proc/self/cgroup");
    std::uint64_t allows = kUnknown;
    for (std::size_t at = 0, end = 0; at < cgroups.size(); at = end + 1) {
        end = std::min(cgroups.find('\n', at), cgroups.size());
        const std::string line = cgroups.substr(at, end - at);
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

std::uint64_t RoundUp(JDIMENSION n, int multiple) {
    const auto m = static_cast<std::uint64_t>(multiple);
    return (n + m - 1) / m * m;
}

// Bytes of the coefficients of every block, as libjpeg keeps them for a picture in several
// scans (rows and columns of blocks rounded up to whole MCUs).
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        blocks += RoundUp(component.width_in_blocks, component.h_samp_factor) *
                  RoundUp(component.height_in_blocks, component.v_samp_factor);
    }
    return blocks * sizeof(JBLOCK);
}

}  // namespace

Footprint MeasureFootprint(const jpeg_decompress_struct& cinfo, bool quantise) {
    const std::uint64_t coefficients = CoefficientBytes(cinfo);
    const bool several_scans = jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo));
    // The two-pass quantiser keeps the whole picture in its output colours; other
    // quantisation goes in one pass.
    const bool two_pass = quantise && cinfo.out_color_components == 3;
    return {.gone_through = several_scans || quantise ? coefficients : 0,
            .held = (several_scans ? coefficients : 0) +
                    (two_pass ? std::uint64_t{cinfo.output_width} * cinfo.output_height * 3 : 0)};
}

std::uint64_t FileBudget(const Limits& limits, std::uint64_t file_size) {
    const std::uint64_t largest_counted =
        (kUnknown - limits.base_memory) / std::max<std::uint64_t>(limits.memory_per_file_byte, 1);
    return limits.base_memory + std::min(file_size, largest_counted) * limits.memory_per_file_byte;
}

std::uint64_t AvailableMemory() { return std::min(MemAvailable(), GroupAllows()); }

}  // namespace platform::jpeg
