#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "platform/sound/tone.h"

namespace agendum {

// Square waves on ALSA's "default" device, loaded with dlopen at run time; silent with the same
// timing where there is no library or device. One worker thread, started with the first tone,
// owns the device; the end of the run waits for it at most about 200 ms.
class SpeakerTone : public Tone {
public:
    // How waitUntil waits: until the deadline, throwing BreakRequested on a break. Without it the
    // wait watches only for signals.
    using BreakWatch = std::function<void(std::chrono::steady_clock::time_point deadline)>;
    explicit SpeakerTone(BreakWatch watch = {});
    ~SpeakerTone() override;
    void startTone(int frequency, double seconds) override;
    void stopTone() override;
    double clockNow() override;
    void waitUntil(double time) override;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
    BreakWatch watch_;
};

}  // namespace agendum
