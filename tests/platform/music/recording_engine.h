// The real synthesizer with a record of what the sequencer does with it: each message and
// the frame of the music at which it came, and every sample rendered, into an output that
// takes them as fast as they come (or holds at a chosen frame until let go), says it holds
// a chosen number of them unplayed, and opens or fails when told to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/exception.h"
#include "platform/music/midi_sequencer.h"

namespace test_support {

struct EngineRecord {
    struct Message {
        std::uint64_t frame;
        std::vector<std::uint8_t> bytes;  // {'R'}: a reset
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> messages;
    std::vector<float> samples;          // interleaved stereo, as written to the output
    std::uint64_t frames = 0;            // rendered
    std::uint64_t hold_at = UINT64_MAX;  // the output takes no block past this frame until let go
    bool broken = false;                 // the output fails its writes
    bool holding = false;
    int outputs_closed = 0;
    int latency = 0;  // frames the output says it holds unplayed
    int flushes = 0;
    bool no_output = false;                                    // no output opens
    std::vector<std::chrono::steady_clock::time_point> opens;  // when an output was asked for

    void Hold(std::uint64_t frame) {
        std::lock_guard lock(mutex);
        hold_at = frame;
    }
    // Waits until the output holds.
    void WaitForHold() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return holding; });
    }
    void LetGo() {
        std::lock_guard lock(mutex);
        hold_at = UINT64_MAX;
        changed.notify_all();
    }
};

class RecordingOutput final : public platform::AudioOutput {
public:
    explicit RecordingOutput(std::shared_ptr<EngineRecord> record) : record_(std::move(record)) {}
    ~RecordingOutput() override {
        std::lock_guard lock(record_->mutex);
        ++record_->outputs_closed;
        record_->changed.notify_all();
    }
    bool Write(const float* interleaved, int frames) override {
        std::unique_lock lock(record_->mutex);
        if (record_->broken) return false;
        record_->samples.insert(record_->samples.end(), interleaved, interleaved + 2 * frames);
        record_->holding = record_->samples.size() / 2 >= record_->hold_at;
        record_->changed.notify_all();
        record_->changed.wait(lock, [this] { return record_->samples.size() / 2 < record_->hold_at; });
        record_->holding = false;
        return true;
    }
    int Latency() override {
        std::lock_guard lock(record_->mutex);
        return record_->latency;
    }
    void Flush() override {
        std::lock_guard lock(record_->mutex);
        ++record_->flushes;
    }

private:
    std::shared_ptr<EngineRecord> record_;
};

class RecordingEngine final : public platform::SynthEngine {
public:
    RecordingEngine(std::unique_ptr<platform::SynthEngine> real, std::shared_ptr<EngineRecord> record)
        : real_(std::move(real)), record_(std::move(record)) {}

    void Send(std::span<const std::uint8_t> message) override {
        Note({message.begin(), message.end()});
        real_->Send(message);
    }
    void Reset() override {
        Note({'R'});
        real_->Reset();
    }
    void Render(float* interleaved, int frames) override {
        real_->Render(interleaved, frames);
        std::lock_guard lock(record_->mutex);
        record_->frames += static_cast<std::uint64_t>(frames);
    }
    bool Sounding() const override { return real_->Sounding(); }
    std::unique_ptr<platform::AudioOutput> OpenOutput() override {
        std::lock_guard lock(record_->mutex);
        record_->opens.push_back(std::chrono::steady_clock::now());
        if (record_->no_output) throw platform::Exception("no output");
        return std::make_unique<RecordingOutput>(record_);
    }

private:
    void Note(std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(record_->mutex);
        record_->messages.push_back({record_->frames, std::move(bytes)});
    }
    std::unique_ptr<platform::SynthEngine> real_;
    std::shared_ptr<EngineRecord> record_;
};

// A factory of the module's synthesizer, recorded into `record`.
inline platform::SynthFactory Recorded(std::shared_ptr<EngineRecord> record) {
    return [record](const platform::SynthSetup& setup) -> std::unique_ptr<platform::SynthEngine> {
        return std::make_unique<RecordingEngine>(platform::OpenSynthModule(setup), record);
    };
}

}  // namespace test_support
