/*
 * Reads each of the sixteen channels' 128 controllers, pitch bend, bend range and program from a
 * synthesizer before it plays, then lets Restore put back only what differs, after releasing
 * notes, so unchanged settings send no event. KeepSamplesLoaded pins the preset a channel has
 * selected.
 */
#include "platform/synth/channels.h"

#include <fluidsynth.h>

namespace platform {
namespace {

constexpr int kSustain = 64;
constexpr int kSostenuto = 66;
constexpr int kDataEntry = 6, kDataEntryFine = 38;
constexpr int kDataIncrement = 96, kDataDecrement = 97;
constexpr int kNrpnFine = 98, kNrpn = 99, kRpnFine = 100, kRpn = 101;
// 120 and up are channel mode messages, not settings.
constexpr int kModeMessages = 120;

// The return code is ignored, so a controller FluidSynth cannot read counts as 0.
int Controller(fluid_synth_t* synth, int channel, int number) {
    int value = 0;
    fluid_synth_get_cc(synth, channel, number, &value);
    return value;
}

}  // namespace

ChannelDefaults::ChannelDefaults(fluid_synth_t* synth) {
    for (int c = 0; c < kPieceChannels; ++c) {
        Channel& channel = channels_[static_cast<std::size_t>(c)];
        for (int n = 0; n < 128; ++n) channel.controllers[static_cast<std::size_t>(n)] = Controller(synth, c, n);
        fluid_synth_get_pitch_bend(synth, c, &channel.pitch_bend);
        fluid_synth_get_pitch_wheel_sens(synth, c, &channel.bend_range);
        fluid_synth_get_program(synth, c, &channel.soundfont, &channel.bank, &channel.program);
    }
}

void ChannelDefaults::Restore(fluid_synth_t* synth) const {
    for (int c = 0; c < kPieceChannels; ++c) {
        const Channel& start = channels_[static_cast<std::size_t>(c)];
        // Sends a controller only when it differs from the start, so a channel the piece left
        // alone gets no events.
        const auto put_back = [&](int number) {
            const int value = start.controllers[static_cast<std::size_t>(number)];
            if (Controller(synth, c, number) != value) fluid_synth_cc(synth, c, number, value);
        };
        // Pedals are released before the notes, or the notes would stay held past all_notes_off.
        fluid_synth_cc(synth, c, kSustain, 0);
        fluid_synth_cc(synth, c, kSostenuto, 0);
        fluid_synth_all_notes_off(synth, c);
        // Selecting a parameter number makes data entry change it: the NRPN first, then the
        // RPN, whose selection also ends the NRPN's, and the data entry value only then.
        put_back(kNrpn);
        put_back(kNrpnFine);
        // Sent even when unchanged, so that the RPN selection is the last one made.
        fluid_synth_cc(synth, c, kRpn, start.controllers[kRpn]);
        fluid_synth_cc(synth, c, kRpnFine, start.controllers[kRpnFine]);
        // Skips data entry, increment and decrement, which would step the selected parameter, and
        // 98–101, which are already restored.
        for (int n = 0; n < kModeMessages; ++n) {
            if (n == kDataEntry || n == kDataEntryFine || n == kDataIncrement || n == kDataDecrement ||
                (n >= kNrpnFine && n <= kRpn))
                continue;
            put_back(n);
        }
        // Restored last, so it lands on the RPN just selected.
        put_back(kDataEntry);
        put_back(kDataEntryFine);

        int value = 0;
        if (fluid_synth_get_pitch_bend(synth, c, &value) == FLUID_OK && value != start.pitch_bend)
            fluid_synth_pitch_bend(synth, c, start.pitch_bend);
        if (fluid_synth_get_pitch_wheel_sens(synth, c, &value) == FLUID_OK && value != start.bend_range)
            fluid_synth_pitch_wheel_sens(synth, c, start.bend_range);
        // Pressure is set to 0, not to a stored value.
        fluid_synth_channel_pressure(synth, c, 0);
        for (int key = 0; key < 128; ++key) fluid_synth_key_pressure(synth, c, key, 0);
        // Generator offsets go back to 0, but only where they differ.
        for (int generator = 0; generator < GEN_LAST; ++generator)
            if (fluid_synth_get_gen(synth, c, generator) != 0.0f) fluid_synth_set_gen(synth, c, generator, 0.0f);
        fluid_synth_deactivate_tuning(synth, c, 0);

        // Reselecting only on a difference avoids reading the preset again.
        int soundfont = 0, bank = 0, program = 0;
        fluid_synth_get_program(synth, c, &soundfont, &bank, &program);
        if (soundfont != start.soundfont || bank != start.bank || program != start.program)
            fluid_synth_program_select(synth, c, start.soundfont, start.bank, start.program);
    }
}

void KeepSamplesLoaded(fluid_synth_t* synth, int channel) {
    fluid_preset_t* preset = fluid_synth_get_channel_preset(synth, channel);
    // A channel with no preset selected has nothing to pin.
    if (!preset) return;
    fluid_synth_pin_preset(synth, fluid_sfont_get_id(fluid_preset_get_sfont(preset)), fluid_preset_get_banknum(preset),
                           fluid_preset_get_num(preset));
}

}  // namespace platform
