// What a piece asks of the synthesizer: the presets it selects and the voices it holds.
#include "platform/music/piece_needs.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

using namespace midi;

// The notes a channel holds: struck and not let go, or let go while a pedal holds them. A
// note sounds on until its key is up and neither the sustain pedal (64) nor the sostenuto
// pedal (66, which holds the keys that were down when it went down) holds it.
class HeldNotes {
public:
    std::int64_t count() const { return count_; }

    void Strike(std::uint8_t key) {
        ++down_[key];
        ++count_;
    }
    // The synthesizer lets go every note of the key at its note-off.
    void LetGo(std::uint8_t key) {
        if (sustain_ || (sostenuto_ && caught_[key]))
            pedalled_[key] += down_[key];
        else
            count_ -= down_[key];
        down_[key] = 0;
    }
    void Sustain(bool down) {
        sustain_ = down;
        if (down) return;
        for (int key = 0; key < 128; ++key)
            if (!(sostenuto_ && caught_[key])) EndPedalled(key);
    }
    void Sostenuto(bool down) {
        if (down == sostenuto_) return;
        sostenuto_ = down;
        for (int key = 0; key < 128; ++key) {
            if (down) {
                caught_[key] = down_[key] > 0;
            } else if (caught_[key]) {
                caught_[key] = false;
                if (!sustain_) EndPedalled(key);
            }
        }
    }
    void LetGoAll() {
        for (std::uint8_t key = 0; key < 128; ++key) LetGo(key);
    }
    // Every note ended at once; the pedals stay as they are.
    void EndAll() {
        for (int key = 0; key < 128; ++key) down_[key] = pedalled_[key] = 0;
        count_ = 0;
    }

private:
    void EndPedalled(int key) {
        count_ -= pedalled_[key];
        pedalled_[key] = 0;
    }
    std::int64_t down_[128] = {};
    std::int64_t pedalled_[128] = {};
    bool caught_[128] = {};
    bool sustain_ = false, sostenuto_ = false;
    std::int64_t count_ = 0;
};

constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kPedalDown = 64;  // a pedal's value from which it is down

// Whether the event can bring the drum kits in. Channel 10 is the drum part from the start;
// a system-exclusive message can make any part a drum part (or reset the parts), and under
// some bank select styles a bank select alone selects a drum bank on any channel.
bool CanSoundDrums(const MidiEvent& event) {
    if (event.kind == MidiEvent::Kind::SystemExclusive) return true;
    if (event.kind != MidiEvent::Kind::Channel) return false;
    const std::uint8_t kind = event.status & 0xF0;
    if (kind == kNoteOn) return (event.status & 0x0F) == kDrumChannel && event.data2 > 0;
    return kind == kController && (event.data1 == kBankSelect || event.data1 == kBankSelectLow) && event.data2 != 0;
}

// The most notes sounding at one time over all channels, pedals counted, as at the end of each
// tick: a note that ends at a tick and one that begins there are not counted together. Its
// release is not counted (the voices per note allow for it).
std::uint32_t MostHeld(const std::vector<MidiEvent>& events) {
    std::vector<HeldNotes> channels(16);
    const auto held = [&] {
        std::int64_t sum = 0;
        for (const HeldNotes& channel : channels) sum += channel.count();
        return sum;
    };
    std::int64_t most = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const MidiEvent& event = events[i];
        if (event.kind == MidiEvent::Kind::FreshStart) channels.assign(16, HeldNotes());
        if (event.kind == MidiEvent::Kind::Channel) {
            HeldNotes& channel = channels[event.status & 0x0F];
            const std::uint8_t kind = event.status & 0xF0, key = event.data1 & 0x7F;
            const bool down = event.data2 >= kPedalDown;
            if (kind == kNoteOn && event.data2 > 0)
                channel.Strike(key);
            else if (kind == kNoteOff || kind == kNoteOn)
                channel.LetGo(key);
            else if (kind == kController && event.data1 == kSustain)
                channel.Sustain(down);
            else if (kind == kController && event.data1 == kSostenuto)
                channel.Sostenuto(down);
            else if (kind == kController && event.data1 == kAllNotesOff)
                channel.LetGoAll();
            else if (kind == kController && event.data1 == kAllSoundOff)
                channel.EndAll();
        }
        if (i + 1 == events.size() || events[i + 1].tick != event.tick) most = std::max(most, held());
    }
    return static_cast<std::uint32_t>(most);
}

}  // namespace

void TellWhatItNeeds(MidiPlayback& playback) {
    for (const MidiEvent& event : playback.events) {
        if (event.kind == MidiEvent::Kind::Channel && (event.status & 0xF0) == kProgramChange)
            playback.programs.set(event.data1 & 0x7F);
        playback.drums = playback.drums || CanSoundDrums(event);
    }
    playback.most_notes_at_once = MostHeld(playback.events);
}

}  // namespace platform
