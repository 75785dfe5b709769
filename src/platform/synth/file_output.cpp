// The tests' raw file, written at the pace a sound card would take it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/c_handle.h"
#include "platform/exception.h"
#include "platform/synth/outputs.h"

namespace platform {
namespace {

void CloseFile(FILE* file) { std::fclose(file); }

class FileOutput final : public AudioOutput {
public:
    explicit FileOutput(const std::string& name) : file_(std::fopen(name.c_str(), "wb")) {
        if (!file_) throw Exception("the output file does not open");
    }

    // Written in full as it is played, so that a reader sees what has been played so far.
    bool Write(const float* interleaved, int frames) override {
        samples_.resize(static_cast<std::size_t>(frames) * 2);
        std::transform(interleaved, interleaved + samples_.size(), samples_.begin(), [](float x) {
            return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        });
        const std::size_t written = std::fwrite(samples_.data(), sizeof(std::int16_t), samples_.size(), file_.get());
        const bool ok = written == samples_.size() && std::fflush(file_.get()) == 0;
        due_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(double(frames) / kSampleRate));
        std::this_thread::sleep_until(due_);
        return ok;
    }

    // Written as it is played: nothing is held.
    int Latency() override { return 0; }
    void Flush() override {}

private:
    CHandle<FILE, CloseFile> file_;
    std::vector<std::int16_t> samples_;
    std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<AudioOutput> OpenFileOutput(const std::string& name) { return std::make_unique<FileOutput>(name); }

}  // namespace platform
