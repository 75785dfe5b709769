// The default ALSA device, written to directly.
#include <alsa/asoundlib.h>

#include "platform/c_handle.h"
#include "platform/exception.h"
#include "platform/synth/outputs.h"

namespace platform {
namespace {

// As deep as the PulseAudio stream's buffer, for the same busy machine.
constexpr unsigned kLatencyMicroseconds = 500000;
constexpr int kSoftResample = 1;
constexpr int kQuiet = 1;  // snd_pcm_recover: no message of its own

void ClosePcm(snd_pcm_t* pcm) { snd_pcm_close(pcm); }

class AlsaOutput final : public AudioOutput {
public:
    AlsaOutput() : pcm_(Open()) {}

    bool Write(const float* interleaved, int frames) override {
        while (frames > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm_.get(), interleaved, static_cast<snd_pcm_uframes_t>(frames));
            if (written < 0) {
                // An underrun or a suspend is recovered from; anything else ends the output.
                if (snd_pcm_recover(pcm_.get(), static_cast<int>(written), kQuiet) < 0) return false;
                continue;
            }
            interleaved += 2 * written;
            frames -= static_cast<int>(written);
        }
        return true;
    }

    int Latency() override {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_.get(), &delay) < 0) return -1;
        if (delay < 0) return 0;
        return static_cast<int>(delay);
    }

    // Dropped, the device stops; prepared, it starts again with the next write.
    void Flush() override {
        snd_pcm_drop(pcm_.get());
        snd_pcm_prepare(pcm_.get());
    }

private:
    using Pcm = CHandle<snd_pcm_t, ClosePcm>;

    static Pcm Open() {
        snd_pcm_t* raw = nullptr;
        if (snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) throw Exception("no ALSA device");
        Pcm pcm(raw);
        if (snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kSampleRate,
                               kSoftResample, kLatencyMicroseconds) < 0)
            throw Exception("the ALSA device takes no stereo at our rate");
        return pcm;
    }

    Pcm pcm_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenAlsaOutput() { return std::make_unique<AlsaOutput>(); }

}  // namespace platform
