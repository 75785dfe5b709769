// SDL's default audio device, fed from a queue that SDL plays from.
#include <SDL2/SDL.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/exception.h"
#include "platform/synth/outputs.h"

namespace platform {
namespace {

// As deep as the PulseAudio stream's buffer: a write waits while SDL holds more.
constexpr double kQueueSeconds = 0.5;
constexpr auto kQueueCheck = std::chrono::milliseconds(20);
constexpr Uint16 kDeviceFrames = 4096;

// SDL's audio subsystem must be up before an SDL device opens, and stays up until that
// device is gone. Nothing else here uses SDL, so the last one out shuts SDL down whole,
// which also frees what SDL keeps beyond its subsystems.
class SdlAudio {
public:
    SdlAudio() {
        std::lock_guard lock(Counting());
        // SDL would otherwise take over SIGINT and SIGTERM, turning them into a quit event
        // nobody reads here: a Ctrl+C or kill then would be lost and the story go on.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            if (SDL_WasInit(0) == 0) SDL_Quit();
            throw Exception("SDL has no audio");
        }
    }
    ~SdlAudio() {
        std::lock_guard lock(Counting());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (SDL_WasInit(0) == 0) SDL_Quit();
    }
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

private:
    // SDL counts its subsystems' users without a lock, and each device's output is opened
    // and closed on its own sequencer thread.
    static std::mutex& Counting() {
        static std::mutex counting;
        return counting;
    }
};

class SdlOutput final : public AudioOutput {
public:
    SdlOutput() : device_(Open()) {}
    ~SdlOutput() override { SDL_CloseAudioDevice(device_); }
    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    bool Write(const float* interleaved, int frames) override {
        constexpr auto kMostQueued = static_cast<Uint32>(kQueueSeconds * kSampleRate * 2 * sizeof(float));
        while (SDL_GetQueuedAudioSize(device_) > kMostQueued) {
            if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) return false;
            std::this_thread::sleep_for(kQueueCheck);
        }
        return SDL_QueueAudio(device_, interleaved, static_cast<Uint32>(frames) * 2 * sizeof(float)) == 0;
    }

    // The queue, and the device's own buffer, which SDL fills from the queue a buffer at a
    // time. What SDL's backend holds beyond that (a sound server's stream) SDL does not tell.
    int Latency() override {
        return static_cast<int>(SDL_GetQueuedAudioSize(device_) / (2 * sizeof(float))) + device_frames_;
    }

    void Flush() override { SDL_ClearQueuedAudio(device_); }

private:
    SDL_AudioDeviceID Open() {
        SDL_AudioSpec wanted{};
        wanted.freq = kSampleRate;
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = kDeviceFrames;
        SDL_AudioSpec got{};
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (id == 0) throw Exception("no SDL audio device");
        device_frames_ = got.samples;
        SDL_PauseAudioDevice(id, 0);
        return id;
    }

    SdlAudio sdl_;  // first: up before the device opens, down after it closes
    int device_frames_ = 0;
    SDL_AudioDeviceID device_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenSdlOutput() { return std::make_unique<SdlOutput>(); }

}  // namespace platform
