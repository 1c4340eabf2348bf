/*
 * Draws numbers from one 24-bit state; seeding keeps its low byte, so earlier draws still shape
 * the sequence that follows.
 */
#include "platform/random.h"

#include <bit>

namespace agendum {

void RandomGenerator::seedRandom(float seed) {
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(seed));
    const std::uint32_t w3 = static_cast<std::uint32_t>(bits >> 48) & 0xFFFFu;
    const std::uint32_t w2 = static_cast<std::uint32_t>(bits >> 32) & 0xFFFFu;
    state_ = ((w3 ^ w2) << 8) | (state_ & 0xFFu);
}

float RandomGenerator::randomNumber() {
    state_ = (state_ * 16598013u + 12820163u) & 0xFFFFFFu;  // wraps mod 2^32, a multiple of 2^24
    // A 24-bit state fits a float exactly, so the quotient never rounds up to 1.
    return static_cast<float>(state_) / 16777216.0f;
}

}  // namespace agendum
