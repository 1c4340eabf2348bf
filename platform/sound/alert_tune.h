#pragma once
#include "platform/random.h"
#include "platform/sound/tone.h"

namespace agendum {

// Ticks of the PC timer: 18.2 a second.
inline constexpr double ticksPerSecond = 18.2;

// Starts notes one after another: each waits until the one before it has ended.
class ToneService {
public:
    explicit ToneService(Tone& tone) : tone_(tone) {}
    // Duration in ticks: below 0 or from 65536 on is RunError 5; 0 stops the tone; a frequency
    // outside 37 to 32767 is RunError 5 after the wait. Returns as soon as the note has started.
    void playNote(double frequency, float duration);

private:
    Tone& tone_;
    double soundingUntil_ = 0;
};

struct AlertNote {
    int frequency;
    float duration;  // ticks
};
// Note index (0 to 3) of the tune from its two draws, pitch first.
AlertNote alertNote(int index, float pitchDraw, float lengthDraw);

// Four notes from eight draws: frequency r*2000+137 (r*500+137 for the last), duration r*5+5
// ticks (r*5+40 for the last). Returns as soon as the fourth note has started.
void playAlertTune(ToneService& tones, RandomGenerator& random);

}  // namespace agendum
