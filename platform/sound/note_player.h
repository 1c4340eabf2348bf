#pragma once
#include "platform/sound/tone.h"

namespace agendum {

// Ticks of the PC timer: 18.2 a second.
inline constexpr double ticksPerSecond = 18.2;

// Starts notes one after another: each waits until the one before it has ended.
class NotePlayer {
public:
    explicit NotePlayer(Tone& tone) : tone_(tone) {}
    // Duration in ticks: below 0 or from 65536 on is RunError 5; 0 stops the tone; a frequency
    // outside 37 to 32767 is RunError 5 after the wait. Returns as soon as the note has started.
    void playNote(double frequency, float duration);

private:
    Tone& tone_;
    double soundingUntil_ = 0;
};

}  // namespace agendum
