// The PulseAudio stream.
#include <pulse/simple.h>

#include "platform/c_handle.h"
#include "platform/exception.h"
#include "platform/synth/outputs.h"

namespace platform {
namespace {

// How much music the sound server holds ahead of what is heard. A block of the synthesizer
// is about 46 ms; on a busy machine the thread of PulseAudio's client library that carries
// our blocks to the server waits its turn longer than that, and the server plays a gap. Half
// a second covers a wait five times as long; a stop or a play from a point drops it
// (Flush), so only the music's start waits for it.
constexpr double kBufferSeconds = 0.5;
// What the server must hold before it starts playing, or plays again after running dry: the
// blocks come much faster than they are played until the buffer is full, so this costs the
// start a few milliseconds, and covers the first notes, whose samples are read from the
// SoundFont as they are first played.
constexpr double kStartSeconds = 0.25;

class PulseOutput final : public AudioOutput {
public:
    PulseOutput() : stream_(OpenStream()) {}

    bool Write(const float* interleaved, int frames) override {
        int error = 0;
        return pa_simple_write(stream_.get(), interleaved, static_cast<std::size_t>(frames) * 2 * sizeof(float),
                               &error) >= 0;
    }

    // What the server holds and its sink has yet to play, interpolated by the client library
    // from the server's last timing report: no round trip to the server.
    int Latency() override {
        int error = 0;
        const pa_usec_t usec = pa_simple_get_latency(stream_.get(), &error);
        if (usec == static_cast<pa_usec_t>(-1)) return -1;
        return static_cast<int>(usec * kSampleRate / 1000000);
    }

    void Flush() override {
        int error = 0;
        pa_simple_flush(stream_.get(), &error);
    }

private:
    using Stream = CHandle<pa_simple, pa_simple_free>;

    static Stream OpenStream() {
        const auto bytes = [](double seconds) { return static_cast<std::uint32_t>(seconds * kSampleRate * 2 * 4); };
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kSampleRate, 2};
        const pa_buffer_attr buffer{static_cast<std::uint32_t>(-1), bytes(kBufferSeconds), bytes(kStartSeconds),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
        // Its icon and role come from the environment, which the sequencer sets
        // (NameTheMusicStream): the simple API takes no properties.
        int error = 0;
        Stream stream(pa_simple_new(nullptr, "balloonstory", PA_STREAM_PLAYBACK, nullptr, "music", &spec, nullptr,
                                    &buffer, &error));
        if (!stream) throw Exception("no PulseAudio stream");
        return stream;
    }

    Stream stream_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenPulseOutput() { return std::make_unique<PulseOutput>(); }

}  // namespace platform
