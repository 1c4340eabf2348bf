#pragma once

namespace agendum {

// A square-wave tone generator and the clock that times it.
struct Tone {
    virtual ~Tone() = default;
    // Starts a tone that stops by itself after seconds; returns at once.
    virtual void startTone(int frequency, double seconds) = 0;
    virtual void stopTone() = 0;
    // Seconds on a steady clock.
    virtual double clockNow() = 0;
    // Blocks until clockNow() reaches time. A break while waiting throws BreakRequested.
    virtual void waitUntil(double time) = 0;
};

}  // namespace agendum
