/*
 * Turns pairs of random draws into four notes and hands them to the NotePlayer, which does the
 * waiting between them.
 */
#include "platform/sound/alert_tune.h"

#include "platform/text.h"

namespace agendum {

AlertNote alertNote(int index, float pitchDraw, float lengthDraw) {
    const bool last = index == 3;
    // Single-precision arithmetic throughout, as the rest of the program's numbers.
    const float frequency = pitchDraw * (last ? 500.0f : 2000.0f) + 137.0f;
    const float duration = lengthDraw * 5.0f + (last ? 40.0f : 5.0f);
    return {roundToInt(frequency), duration};
}

void playAlertTune(NotePlayer& notes, RandomGenerator& random) {
    for (int index = 0; index < 4; ++index) {
        // Separate statements keep pitch before length; as arguments of one call the two draws
        // could come in either order.
        const float pitchDraw = random.randomNumber();
        const float lengthDraw = random.randomNumber();
        const AlertNote note = alertNote(index, pitchDraw, lengthDraw);
        notes.playNote(note.frequency, note.duration);
    }
}

}  // namespace agendum
