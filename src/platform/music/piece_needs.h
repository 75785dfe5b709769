// What a piece asks of the synthesizer, read from its events once: the programs it selects,
// whether it can sound the drum kits, and the most notes it holds at once (its voices).
#pragma once

#include "platform/music/midi_file.h"

namespace platform {

// Sets `programs`, `drums` and `most_notes_at_once` from the playback's events.
void TellWhatItNeeds(MidiPlayback& playback);

}  // namespace platform
