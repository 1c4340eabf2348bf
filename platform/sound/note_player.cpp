#include "platform/sound/note_player.h"

#include "platform/run_error.h"
#include "platform/text.h"

namespace agendum {

void NotePlayer::playNote(double frequency, float duration) {
    if (!(duration >= 0 && duration < 65536)) fail(ErrorNumber::IllegalFunctionCall);
    if (duration == 0) {
        tone_.stopTone();
        soundingUntil_ = 0;
        return;
    }
    if (tone_.clockNow() < soundingUntil_) tone_.waitUntil(soundingUntil_);
    // The frequency is checked only after the wait, so a bad one still waits for the note before.
    // It is rounded first; the outer test keeps far-off values away from the rounding.
    if (!(frequency > 36 && frequency < 32768)) fail(ErrorNumber::IllegalFunctionCall);
    const int hertz = roundToInt(frequency);
    if (hertz < 37 || hertz > 32767) fail(ErrorNumber::IllegalFunctionCall);
    const double seconds = duration / ticksPerSecond;
    tone_.startTone(hertz, seconds);
    soundingUntil_ = tone_.clockNow() + seconds;
}

}  // namespace agendum
