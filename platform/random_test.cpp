#include "platform/random.h"

#include <gtest/gtest.h>

namespace agendum {
namespace {

constexpr float twoTo24 = 16777216.0f;

TEST(RandomGenerator, FirstDrawFromTheStartingState) {
    // 1280 * 16598013 + 12820163 = 21258276803 = 1267 * 16777216 + 1544131.
    RandomGenerator random;
    EXPECT_EQ(random.state(), 1280u);
    EXPECT_EQ(random.randomNumber(), 1544131 / twoTo24);
    EXPECT_EQ(random.state(), 1544131u);
}

TEST(RandomGenerator, SeedThenDraws) {
    // 43200.5 as a double is 40E5 1810 0000 0000: w3 = 40E5, w2 = 1810, w3 XOR w2 = 58F5,
    // so the state becomes 58F500 (5829888); its low byte, 00 from 000500, stays.
    RandomGenerator random;
    random.seedRandom(43200.5f);
    EXPECT_EQ(random.state(), 0x58F500u);
    // 5829888 * 16598013 + 12820163 = 96764569632707 = 5767617 * 16777216 + 13418435 (CCBFC3).
    EXPECT_EQ(random.randomNumber(), 13418435 / twoTo24);
    // 13418435 * 16598013 + 12820163 = 222719371389818 = 13275109 * 16777216 + 273274.
    EXPECT_EQ(random.randomNumber(), 273274 / twoTo24);
}

TEST(RandomGenerator, SeedKeepsTheLowByte) {
    // After the draw above the state is CCBFC3; seeding with 43200.5 again replaces bits 8 to 23 only.
    RandomGenerator random;
    random.seedRandom(43200.5f);
    random.randomNumber();
    ASSERT_EQ(random.state(), 0xCCBFC3u);
    random.seedRandom(43200.5f);
    EXPECT_EQ(random.state(), 0x58F5C3u);
}

TEST(RandomGenerator, SeedUsesTheSingleValueWidened) {
    // 0.1f widened to double is 3FB9 9999 A000 0000 (not 0.1's own 3FB9 9999 9999 999A):
    // 3FB9 XOR 9999 = A620.
    RandomGenerator random;
    random.seedRandom(0.1f);
    EXPECT_EQ(random.state(), 0xA62000u);
}

TEST(RandomGenerator, SameSeedSameSequenceAndAlwaysBelowOne) {
    RandomGenerator first;
    RandomGenerator again;
    RandomGenerator drawnBefore;
    drawnBefore.randomNumber();  // another low byte when the seed comes: another sequence
    for (RandomGenerator* random : {&first, &again, &drawnBefore}) random->seedRandom(61234.56f);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const float value = first.randomNumber();
        EXPECT_EQ(value, again.randomNumber());
        differs = differs || value != drawnBefore.randomNumber();
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
    }
    EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace agendum
