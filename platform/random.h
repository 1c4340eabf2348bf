#pragma once
#include <cstdint>

namespace agendum {

// The run's 24-bit linear congruential generator; it starts at 1280 (hexadecimal 000500).
class RandomGenerator {
public:
    // Bits 8 to 23 of the state become the XOR of the top two 16-bit words of seed widened to double.
    void seedRandom(float seed);
    // A number in [0, 1): state = (state * 16598013 + 12820163) mod 2^24, divided by 2^24.
    float randomNumber();
    std::uint32_t state() const { return state_; }

private:
    std::uint32_t state_ = 1280;
};

}  // namespace agendum
