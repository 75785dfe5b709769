// Two multimedia devices opened at once each make an engine on their own sequencer thread.
// FluidSynth's first synthesizer fills tables that every synthesizer shares, and SDL counts
// its subsystems' users, neither under a lock: those steps must never run on two threads at
// once. This program defines new_fluid_synth and SDL_InitSubSystem itself (exported, so the
// synthesizer's module, loaded later, binds to them first): each counts the threads inside
// it, waits long enough for a second thread to arrive, and calls the library's own.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "platform/music/midi_file.h"
#include "platform/music/midi_sequencer.h"
#include "test_soundfont.h"

namespace {

using namespace std::chrono_literals;

struct Probe {
    std::atomic<int> inside{0}, most{0}, calls{0};

    template <typename Call>
    auto Count(Call call) {
        const int now = ++inside;
        ++calls;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(100ms);  // room for another thread to come in meanwhile
        auto result = call();
        --inside;
        return result;
    }
};

Probe synth_probe, sdl_probe;

// The library's own definition, from the library itself (already loaded by the module).
template <typename Function>
Function Real(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) fluid_synth_t* new_fluid_synth(fluid_settings_t* settings) {
    static const auto real = Real<fluid_synth_t* (*)(fluid_settings_t*)>("libfluidsynth.so.3", "new_fluid_synth");
    return synth_probe.Count([&] { return real(settings); });
}

extern "C" __attribute__((visibility("default"))) int SDL_InitSubSystem(Uint32 flags) {
    static const auto real = Real<int (*)(Uint32)>("libSDL2-2.0.so.0", "SDL_InitSubSystem");
    return sdl_probe.Count([&] { return real(flags); });
}

namespace {

TEST(EngineCreation, TwoDevicesOpenedAtOnceSetUpTheLibrariesOneAtATime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // a device that plays into nothing, everywhere
    const auto piece = platform::MidiPiece::Read(platform::ReadWholeFile(SAMPLE_DIR "/[]/xlkfnjxlxr.mid"));
    platform::SynthOutput output;
    output.drivers = {"sdl2"};
    output.soundfonts = {test_support::kTestSoundFont};
    {
        platform::MidiSequencer first(piece.playback, output), second(piece.playback, output);
        for (const auto* sequencer : {&first, &second}) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!sequencer->Ready() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(sequencer->Audible());
        }
        // Both outputs open at once, each on its own thread.
        first.Play(std::nullopt, std::nullopt);
        second.Play(std::nullopt, std::nullopt);
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(synth_probe.calls, 2);
    EXPECT_EQ(synth_probe.most, 1) << "two synthesizers were made at once";
    // SDL's dummy driver opens one output device at a time: while the first holds it, the
    // second device's output is tried again, and each try sets SDL's audio up anew.
    EXPECT_GE(sdl_probe.calls, 2);
    EXPECT_EQ(sdl_probe.most, 1) << "SDL's audio was set up on two threads at once";
}

}  // namespace
