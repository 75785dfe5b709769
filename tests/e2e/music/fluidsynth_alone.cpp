#include "fluidsynth_alone.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>

#include "platform/synth/synth_engine.h"

namespace e2e {
namespace {

constexpr int kRate = 44100;

void Send(fluid_synth_t* synth, const platform::MidiPlayback& piece, const platform::MidiEvent& e) {
    const int channel = e.status & 0x0F;
    switch (e.kind) {
        case platform::MidiEvent::Kind::FreshStart:
            fluid_synth_system_reset(synth);
            return;
        case platform::MidiEvent::Kind::SystemExclusive:
            fluid_synth_sysex(synth, reinterpret_cast<const char*>(piece.sysex.data() + e.at + 1),
                              static_cast<int>(e.length) - 2, nullptr, nullptr, nullptr, 0);
            return;
        case platform::MidiEvent::Kind::Channel:
            break;
    }
    switch (e.status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth, channel, e.data1);
            break;
        case 0x90:
            fluid_synth_noteon(synth, channel, e.data1, e.data2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth, channel, e.data1, e.data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth, channel, e.data1, e.data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth, channel, e.data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth, channel, e.data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth, channel, (e.data2 << 7) | e.data1);
            break;
        default:
            break;
    }
}

}  // namespace

std::vector<std::int16_t> RenderAlone(const platform::MidiPlayback& piece, double seconds) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.gain", platform::kSynthGain);
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    const int total = static_cast<int>(seconds * kRate);
    std::vector<float> left(static_cast<std::size_t>(std::max(total, 0))), right(left.size());
    int done = 0;
    auto render_until = [&](long long frame) {
        const int count = static_cast<int>(std::min<long long>(frame, total)) - done;
        if (count <= 0) return;
        fluid_synth_write_float(synth, count, left.data() + done, 0, 1, right.data() + done, 0, 1);
        done += count;
    };
    for (const platform::MidiEvent& e : piece.events) {
        render_until(std::llround(piece.timeline.TickSeconds(e.tick) * kRate));
        if (done >= total) break;
        Send(synth, piece, e);
    }
    render_until(total);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    std::vector<std::int16_t> stereo(2 * left.size());
    auto sample = [](float x) { return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)); };
    for (std::size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = sample(left[i]);
        stereo[2 * i + 1] = sample(right[i]);
    }
    return stereo;
}

}  // namespace e2e
