#pragma once
#include "platform/random.h"
#include "platform/sound/note_player.h"

namespace agendum {

struct AlertNote {
    int frequency;
    float duration;  // ticks
};
// Note index (0 to 3) of the tune from its two draws, pitch first.
AlertNote alertNote(int index, float pitchDraw, float lengthDraw);

// Four notes from eight draws: frequency r*2000+137 (r*500+137 for the last), duration r*5+5
// ticks (r*5+40 for the last). Returns as soon as the fourth note has started.
void playAlertTune(NotePlayer& notes, RandomGenerator& random);

}  // namespace agendum
