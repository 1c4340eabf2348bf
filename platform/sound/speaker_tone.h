#pragma once
#include <memory>

#include "platform/sound/tone.h"
#include "platform/terminal/signals.h"

namespace agendum {

// Square waves on ALSA's "default" device, loaded with dlopen at run time; silent with the same
// timing where there is no library or device. One worker thread, started with the first tone,
// owns the device; the end of the run waits for it at most about 200 ms.
class SpeakerTone : public Tone {
public:
    // The waits between the notes watch pauseWatch (the keyboard) when there is one.
    explicit SpeakerTone(PauseWatch* pauseWatch = nullptr);
    ~SpeakerTone() override;
    void startTone(int frequency, double seconds) override;
    void stopTone() override;
    double clockNow() override;
    void waitUntil(double time) override;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
    PauseWatch* pauseWatch_;
};

}  // namespace agendum
