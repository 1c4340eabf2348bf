#include "platform/sound/alert_tune.h"

#include "platform/run_error.h"
#include "platform/text.h"

namespace agendum {

void ToneService::playNote(double frequency, float duration) {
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

AlertNote alertNote(int index, float pitchDraw, float lengthDraw) {
    const bool last = index == 3;
    // Single-precision arithmetic throughout, as the rest of the program's numbers.
    const float frequency = pitchDraw * (last ? 500.0f : 2000.0f) + 137.0f;
    const float duration = lengthDraw * 5.0f + (last ? 40.0f : 5.0f);
    return {roundToInt(frequency), duration};
}

void playAlertTune(ToneService& tones, RandomGenerator& random) {
    for (int index = 0; index < 4; ++index) {
        const float pitchDraw = random.randomNumber();
        const float lengthDraw = random.randomNumber();
        const AlertNote note = alertNote(index, pitchDraw, lengthDraw);
        tones.playNote(note.frequency, note.duration);
    }
}

}  // namespace agendum
