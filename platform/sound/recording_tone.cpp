/*
 * Records tones against a simulated clock instead of sounding them.
 */
#include "platform/sound/recording_tone.h"

namespace agendum {

void RecordingTone::startTone(int frequency, double seconds) {
    notes_.push_back({frequency, seconds, now_});
}

void RecordingTone::stopTone() {
    ++stops_;
}

void RecordingTone::waitUntil(double time) {
    // A time already past must not turn the clock back.
    if (time > now_) now_ = time;
}

}  // namespace agendum
