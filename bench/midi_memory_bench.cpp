// Peak memory of opening a MIDI file through the multimedia commands, for files of nothing
// but tempo changes or controller changes at the size the command still reads (16 MB) and
// just below the reader's event limit, beside a small piece. Each open runs in a fresh
// process, this program's own and, with --against, another build of this benchmark's, in
// turn; the figure is the process's peak resident memory (from wait4), so the sizes of the
// programs themselves show in the small piece's line.
// A plain program: it prints, it asserts nothing.
// Usage: midi_memory_bench [--runs N] [--against OTHER_BENCH]...
//        midi_memory_bench --open FILE   (one open, in the calling process)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/music/midi_file.h"
#include "platform/music/mmsystem.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLargestRead = 16 * 1024 * 1024;  // what "open" still reads

// A format 0 file whose one track repeats `event` (delta time included) `count` times.
Bytes Repeated(const Bytes& event, std::size_t count) {
    Bytes track;
    track.reserve(event.size() * count + 4);
    for (std::size_t i = 0; i < count; ++i) track.insert(track.end(), event.begin(), event.end());
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<std::uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// As many as a file of the largest size that is read holds.
std::size_t Filling(const Bytes& event) { return (kLargestRead - 26) / event.size(); }

// The file is made only when it is written, and let go of before the runs: a child's peak
// counts from the memory of the process it was forked from.
struct Input {
    const char* name;
    Bytes event;
    std::size_t count;
};

int OpenOnce(const char* file) {
    const std::string command = std::string("open \"") + file + "\" alias piece";
    const platform::MCIERROR error = platform::mciSendStringA(command.c_str(), nullptr, 0, nullptr);
    platform::mciSendStringA("close all", nullptr, 0, nullptr);
    return static_cast<int>(error);
}

struct Result {
    int code = -1;
    double peak_mb = 0;
};

Result Measure(const std::string& program, const fs::path& file) {
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), "--open", file.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return OpenOnce(argv[2]) == 0 ? 0 : 1;
    int runs = 3;
    std::vector<std::string> programs = {fs::canonical("/proc/self/exe").string()};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--against") == 0) programs.push_back(argv[i + 1]);
    }

    const Bytes tempo = {0x01, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const Bytes controller = {0x00, 0xB0, 0x07, 0x64};
    const Input inputs[] = {
        {"a small piece (1 note)", {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}, 1},
        {"16 MB of tempo changes", tempo, Filling(tempo)},
        {"tempo changes, the limit less one", tempo, platform::kMostEvents - 1},
        {"16 MB of controller changes", controller, Filling(controller)},
    };
    const fs::path dir = fs::temp_directory_path() / ("midi_memory_bench." + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf("%-36s %-10s %6s %s\n", "file", "build", "opened", "peak RSS, MB (each run)");
    for (const Input& input : inputs) {
        const fs::path file = dir / "piece.mid";
        {
            const Bytes bytes = Repeated(input.event, input.count);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::vector<std::vector<Result>> results(programs.size());
        for (int run = 0; run < runs; ++run)  // the builds in turn, so that both see the same machine
            for (std::size_t p = 0; p < programs.size(); ++p) results[p].push_back(Measure(programs[p], file));
        for (std::size_t p = 0; p < programs.size(); ++p) {
            std::printf("%-36s %-10s %6s", input.name, p == 0 ? "this" : ("against " + std::to_string(p)).c_str(),
                        results[p].front().code == 0 ? "yes" : "no");
            for (const Result& result : results[p]) std::printf(" %7.1f", result.peak_mb);
            std::printf("\n");
        }
    }
    for (std::size_t p = 1; p < programs.size(); ++p) std::printf("against %zu: %s\n", p, programs[p].c_str());
    fs::remove_all(dir);
    return 0;
}
