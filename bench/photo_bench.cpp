// Photos as a person brings them, from 12 to 108 Mpixels, baseline and progressive, in
// 4:2:0 and 4:4:4 colour: the time from starting the program to its window showing the
// picture (the X server's damage reports) and its peak memory (VmHWM), beside, in the
// same rounds, `djpeg -dct float` decoding the whole file to /dev/null (peak: wait4) and a
// bare Qt window's start to its first paint. The program runs without music (only the picture is
// in its "[]"), so that its memory is the window's and the picture's.
// The photos are made once with libjpeg from the grainy test pattern (quality 90) and
// kept in the inputs folder; the same command makes the same files.
// A plain program: it prints, it asserts nothing.
//   photo_bench [runs, default 3] [inputs folder, default photo-bench-inputs] [Mpixels...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jpeg_fixtures.h"
#include "median.h"
#include "picture_watch.h"
#include "program.h"
#include "session.h"
#include "start_watch.h"
#include "xclient.h"

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using bench::Median;

namespace {

struct Size {
    int mpixels;
    int width;
    int height;
};

constexpr Size kSizes[] = {{12, 4000, 3000}, {24, 6000, 4000}, {48, 8000, 6000}, {108, 12000, 9000}};

struct Photo {
    std::string name;
    fs::path folder;  // holds "[]/balloonpicture.jpeg"
    std::uintmax_t bytes = 0;
    std::vector<double> program_ms, program_mib, djpeg_ms, djpeg_mib;
};

fs::path PictureOf(const Photo& photo) { return photo.folder / "[]" / "balloonpicture.jpeg"; }

// Makes the photo's file unless the inputs folder has it already.
Photo MakePhoto(const fs::path& inputs, const Size& size, bool progressive, bool full_colour) {
    Photo photo;
    photo.name = std::to_string(size.mpixels) + " MP " + (progressive ? "progressive" : "baseline") + " " +
                 (full_colour ? "4:4:4" : "4:2:0");
    photo.folder = inputs / (std::to_string(size.mpixels) + (progressive ? "-progressive" : "-baseline") +
                             (full_colour ? "-444" : "-420"));
    const fs::path file = PictureOf(photo);
    if (!fs::exists(file)) {
        std::fprintf(stderr, "making %s\n", file.c_str());
        // In a process of its own: a child's peak memory as wait4 tells it starts from the
        // peak of the process it was forked from, and the encoder holds the whole photo.
        const pid_t maker = fork();
        if (maker != 0) {
            int status = 0;
            waitpid(maker, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw std::runtime_error("could not make " + file.string());
            photo.bytes = fs::file_size(file);
            return photo;
        }
        fs::create_directories(file.parent_path());
        const int sampling = full_colour ? 1 : 2;
        const fixtures::Bytes bytes = fixtures::Encode({.width = size.width,
                                                        .height = size.height,
                                                        .h_sampling = sampling,
                                                        .v_sampling = sampling,
                                                        .progressive = progressive,
                                                        .grain = true});
        const fs::path partial = file.string() + ".partial";
        std::ofstream(partial, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fs::rename(partial, file);
        std::_Exit(0);
    }
    photo.bytes = fs::file_size(file);
    return photo;
}

double MsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Mib(long kib) { return static_cast<double>(kib) / 1024; }

// The peak resident memory of a running process (VmHWM, of its own image since exec).
double PeakMib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        long kib = 0;
        if (key == "VmHWM:" && status >> kib) return Mib(kib);
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path inputs = fs::absolute(argc > 2 ? argv[2] : "photo-bench-inputs");
    std::vector<Size> sizes;
    for (int i = 3; i < argc; ++i)
        for (const Size& s : kSizes)
            if (s.mpixels == std::atoi(argv[i])) sizes.push_back(s);
    if (sizes.empty()) sizes.assign(std::begin(kSizes), std::end(kSizes));

    std::vector<Photo> photos;
    for (const Size& size : sizes)
        for (const bool progressive : {false, true})
            for (const bool full_colour : {false, true})
                photos.push_back(MakePhoto(inputs, size, progressive, full_colour));

    Session session;
    XClient x(session.display());
    bench::PictureWatch pictures(session.display());
    bench::StartWatch starts(session.display());
    std::vector<double> bare_ms, bare_mib;

    // Rounds over everything, so that the machine's load falls on each alike.
    for (int run = 0; run < runs; ++run) {
        starts.Reset();
        auto bare = session.Launch(FIXTURE_WINDOW, inputs, {}, {"bare"});
        const auto painted = starts.Wait(bare->pid(), bare->started(), 30s);
        std::this_thread::sleep_for(300ms);
        const double bare_peak = PeakMib(bare->pid());
        bare->Stop(SIGKILL);
        if (painted && painted->painted_ms) {
            bare_ms.push_back(*painted->painted_ms);
            bare_mib.push_back(bare_peak);
        }
        for (Photo& photo : photos) {
            auto program = session.Launch(BALLOONSTORY_EXE, photo.folder);
            const auto shown = pictures.WaitForPicture(x, program->pid(), 120s);
            std::this_thread::sleep_for(300ms);
            const double peak = PeakMib(program->pid());
            // A box of the program's (memory short, say) is no picture.
            const auto windows =
                std::ranges::count_if(x.Clients(), [&](const ClientInfo& c) { return c.pid == program->pid(); });
            program->Stop(SIGKILL);
            if (shown && windows > 1) {
                std::fprintf(stderr, "%s: the program showed a box\n", photo.name.c_str());
            } else if (shown) {
                photo.program_ms.push_back(MsSince(program->started(), *shown));
                photo.program_mib.push_back(peak);
            } else {
                std::fprintf(stderr, "%s: no picture within 120 s\n", photo.name.c_str());
            }

            auto djpeg = session.Launch("/usr/bin/djpeg", photo.folder, {},
                                        {"-dct", "float", "-outfile", "/dev/null", PictureOf(photo).string()});
            const auto ended = djpeg->WaitExit(120s);
            const auto end = std::chrono::steady_clock::now();
            if (ended && ended->code == 0) {
                photo.djpeg_ms.push_back(MsSince(djpeg->started(), end));
                photo.djpeg_mib.push_back(Mib(ended->max_rss_kib));
            } else {
                std::fprintf(stderr, "%s: djpeg failed\n", photo.name.c_str());
                if (!ended) djpeg->Stop(SIGKILL);
            }
        }
    }

    std::printf("bare Qt window, start to first paint: median %.1f ms, peak %.1f MiB\n", Median(bare_ms),
                Median(bare_mib));
    // wait4 counts a child's peak from that of the process it was started from: this one.
    std::printf("djpeg's peak includes this program's own, %.1f MiB\n", PeakMib(getpid()));
    std::printf("%-27s %8s | %-24s | %-24s | %s\n", "photo", "file MB", "program: to picture, peak", "djpeg -dct float",
                "program - (djpeg + bare window)");
    for (const Photo& p : photos) {
        if (p.program_ms.empty() || p.djpeg_ms.empty()) continue;
        std::printf("%-27s %8.1f | %8.0f ms %8.1f MiB | %8.0f ms %8.1f MiB | %+7.0f ms\n", p.name.c_str(),
                    static_cast<double>(p.bytes) / 1e6, Median(p.program_ms), Median(p.program_mib), Median(p.djpeg_ms),
                    Median(p.djpeg_mib), Median(p.program_ms) - Median(p.djpeg_ms) - Median(bare_ms));
    }
    std::printf("(medians of %d runs of each, interleaved)\n", runs);
    return 0;
}
