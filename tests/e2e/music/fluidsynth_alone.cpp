/*
 * Renders MIDI with FluidSynth directly, with no audio driver in between, so that the tests have a
 * reference rendering to compare recordings against. RenderAloneFloat sends a piece's events to a
 * synth, rendering up to each event's frame before sending it, so each event sounds from its own
 * frame. RenderPlayerThenAlone first plays a file through FluidSynth's own player, logging each
 * channel message with the 64-frame block it came in. It then replays that log into a fresh synth
 * at block boundaries, giving two renderings of the same messages. Synth sets up the program's
 * gain and rate, and Renderer owns the output buffers and counts frames done.
 */
#include "fluidsynth_alone.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/synth/synth_engine.h"
#include "test_soundfont.h"

namespace e2e {
namespace {

constexpr int kRate = 44100;

// The sysex bytes are passed without their first and last byte, hence `at + 1` and `length - 2`: a
// message of length 6 sends 4 bytes.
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
    // The high nibble picks the message kind; the channel was taken from the low nibble above.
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
            // The 14-bit bend has data2 as its high seven bits: data1 0 with data2 64 gives 8192,
            // the centre.
            fluid_synth_pitch_bend(synth, channel, (e.data2 << 7) | e.data1);
            break;
        default:
            break;
    }
}

// The program's gain and rate, the tests' SoundFont, FluidSynth's defaults otherwise.
struct Synth {
    // The settings must outlive the synth made from them, so the destructor deletes the synth
    // first.
    Synth() : settings(new_fluid_settings()) {
        fluid_settings_setnum(settings, "synth.gain", platform::kSynthGain);
        fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        synth = new_fluid_synth(settings);
        // The last argument resets the presets, so the channels take their programs from this
        // SoundFont.
        fluid_synth_sfload(synth, test_support::kTestSoundFont, 1);
    }
    ~Synth() {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    fluid_settings_t* settings;
    fluid_synth_t* synth;
};

// Renders up to the frames it is asked for, as 16-bit stereo.
class Renderer {
public:
    // A negative length gives empty buffers rather than a wrapped size.
    Renderer(fluid_synth_t* synth, double seconds)
        : synth_(synth), left_(static_cast<std::size_t>(std::max(0.0, seconds * kRate))), right_(left_.size()) {}

    long long total() const { return static_cast<long long>(left_.size()); }
    long long done() const { return done_; }
    // Renders from done_ up to `frame`, clamped to total(), writing at offset done_ with stride 1.
    // With total 44100, done 44000 and frame 50000, 100 frames are rendered. A frame at or before
    // done_ renders nothing.
    void Until(long long frame) {
        const int count = static_cast<int>(std::min(frame, total()) - done_);
        if (count <= 0) return;
        fluid_synth_write_float(synth_, count, left_.data(), static_cast<int>(done_), 1, right_.data(),
                                static_cast<int>(done_), 1);
        done_ += count;
    }
    // Left and right alternate, left first.
    std::vector<float> Interleaved() const {
        std::vector<float> stereo(2 * left_.size());
        for (std::size_t i = 0; i < left_.size(); ++i) {
            stereo[2 * i] = left_[i];
            stereo[2 * i + 1] = right_[i];
        }
        return stereo;
    }
    std::vector<std::int16_t> Stereo() const { return SixteenBits(Interleaved()); }

private:
    fluid_synth_t* synth_;
    std::vector<float> left_, right_;
    long long done_ = 0;
};

constexpr int kBlock = 64;  // FluidSynth renders in blocks of this many frames

// A channel message FluidSynth's player handed over, and the block it was handed over in.
struct Handed {
    long long block;
    int type, channel, a, b;
};

}  // namespace

// Clamps to -1..1 and scales by 32767, so -1 gives -32767 and 0.5 gives 16384 (lround rounds
// 16383.5 away from zero).
std::vector<std::int16_t> SixteenBits(const std::vector<float>& samples) {
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(),
                   [](float x) { return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)); });
    return out;
}

std::vector<std::int16_t> RenderAlone(const platform::MidiPlayback& piece, double seconds) {
    return SixteenBits(RenderAloneFloat(piece, seconds));
}

std::vector<float> RenderAloneFloat(const platform::MidiPlayback& piece, double seconds) {
    Synth synth;
    Renderer render(synth.synth, seconds);
    for (const platform::MidiEvent& e : piece.events) {
        // An event whose frame lies before done_ renders nothing first and is sent at the current
        // frame. Once the buffers are full, later events could not sound, so the loop stops.
        render.Until(std::llround(piece.timeline.TickSeconds(e.tick) * kRate));
        if (render.done() >= render.total()) break;
        Send(synth.synth, piece, e);
    }
    render.Until(render.total());
    return render.Interleaved();
}

PlayerAndAlone RenderPlayerThenAlone(const std::filesystem::path& midi, double seconds) {
    PlayerAndAlone result;
    std::vector<Handed> handed;
    {
        Synth synth;
        Renderer render(synth.synth, seconds);
        // Carries what the callback needs through its single data pointer.
        struct Watch {
            fluid_synth_t* synth;
            const Renderer& render;
            std::vector<Handed>& handed;
        } watch{synth.synth, render, handed};
        fluid_player_t* player = new_fluid_player(synth.synth);
        fluid_player_set_playback_callback(
            player,
            [](void* data, fluid_midi_event_t* e) {
                auto& w = *static_cast<Watch*>(data);
                const int type = fluid_midi_event_get_type(e);
                // Anything outside 0x80..0xE0 goes to the synth without being logged, so the
                // second rendering never replays it.
                if (type < 0x80 || type > 0xE0) return fluid_synth_handle_midi_event(w.synth, e);
                const int a = type == 0xC0   ? fluid_midi_event_get_program(e)
                              : type == 0xE0 ? fluid_midi_event_get_pitch(e)
                              : type == 0xB0 ? fluid_midi_event_get_control(e)
                                             : fluid_midi_event_get_key(e);
                const int b = type == 0xB0 ? fluid_midi_event_get_value(e) : fluid_midi_event_get_velocity(e);
                // The player calls back while the synth renders, so frames done / 64 names the
                // block being rendered at that moment.
                w.handed.push_back({w.render.done() / kBlock, type, fluid_midi_event_get_channel(e), a, b});
                return fluid_synth_handle_midi_event(w.synth, e);
            },
            &watch);
        fluid_player_add(player, midi.c_str());
        fluid_player_play(player);
        while (render.done() < render.total()) render.Until(render.done() + kBlock);
        // The player goes before the synth it plays into leaves scope.
        delete_fluid_player(player);
        result.player = render.Stereo();
    }
    Synth synth;
    Renderer render(synth.synth, seconds);
    // One event object is reused, with every field the message type needs set anew each time.
    fluid_midi_event_t* event = new_fluid_midi_event();
    // A message logged in block 3 is sent after frames 0..255 have been rendered, matching when
    // the player's message took effect.
    for (const Handed& h : handed) {
        // What the player hands over inside a block sounds from the next one.
        render.Until((h.block + 1) * kBlock);
        fluid_midi_event_set_type(event, h.type);
        fluid_midi_event_set_channel(event, h.channel);
        if (h.type == 0xC0) {
            fluid_midi_event_set_program(event, h.a);
        } else if (h.type == 0xE0) {
            fluid_midi_event_set_pitch(event, h.a);
        } else if (h.type == 0xB0) {
            fluid_midi_event_set_control(event, h.a);
            fluid_midi_event_set_value(event, h.b);
        } else {
            fluid_midi_event_set_key(event, h.a);
            fluid_midi_event_set_velocity(event, h.b);
        }
        fluid_synth_handle_midi_event(synth.synth, event);
    }
    delete_fluid_midi_event(event);
    // Renders the rest after the last message, so both renderings have the same length.
    render.Until(render.total());
    result.alone = render.Stereo();
    return result;
}

}  // namespace e2e
