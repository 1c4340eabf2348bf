#pragma once
#include <vector>

#include "platform/sound/tone.h"

namespace agendum {

// A Tone for tests: a clock that only waits move, and a record of every tone started.
class RecordingTone : public Tone {
public:
    struct Note {
        int frequency;
        double seconds;
        double startedAt;
    };
    void startTone(int frequency, double seconds) override;
    void stopTone() override;
    double clockNow() override { return now_; }
    void waitUntil(double time) override;
    // Moves the clock, as time spent printing would.
    void advance(double seconds) { now_ += seconds; }

    const std::vector<Note>& notes() const { return notes_; }
    int stops() const { return stops_; }

private:
    std::vector<Note> notes_;
    double now_ = 0;
    int stops_ = 0;
};

}  // namespace agendum
