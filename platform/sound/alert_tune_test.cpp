/*
 * Checks the arithmetic of single notes from fixed draws, then a whole tune played on a
 * RecordingTone. For the tune a copy of the seeded generator replays the same draws, so the
 * expected notes come from alertNote itself and the test is about order, timing and the number of
 * draws.
 */
#include "platform/sound/alert_tune.h"

#include <gtest/gtest.h>

#include "platform/random.h"
#include "platform/sound/recording_tone.h"

namespace agendum {
namespace {

// The largest draw the generator can give: (2^24 - 1) / 2^24.
constexpr float highestDraw = 16777215.0f / 16777216.0f;

TEST(AlertTune, NoteFromItsDraws) {
    struct Case { int index; float pitchDraw, lengthDraw; int frequency; float duration; } cases[] = {
        {0, 0, 0, 137, 5}, {3, 0, 0, 137, 40},                      // lowest draws
        {0, highestDraw, highestDraw, 2137, 10},                    // highest: rounds up to the top
        {2, highestDraw, highestDraw, 2137, 10},
        {3, highestDraw, highestDraw, 637, 45},
        {0, 0.5f, 0.5f, 1137, 7.5f}, {3, 0.5f, 0.5f, 387, 42.5f},  // one half
        {1, 0.03125f, 0, 200, 5}, {1, 0.09375f, 0, 324, 5},         // 199.5 and 324.5: halves to even
        {3, 0.125f, 0, 200, 40}, {3, 0.375f, 0, 324, 40},           // 199.5 and 324.5 on the last note
    };
    for (const Case& c : cases) {
        const AlertNote note = alertNote(c.index, c.pitchDraw, c.lengthDraw);
        EXPECT_EQ(note.frequency, c.frequency) << c.index << " " << c.pitchDraw;
        // The highest draw is 2^-24 short of 1, so its durations need not land exactly on 10 or
        // 45.
        EXPECT_NEAR(note.duration, c.duration, 1e-5) << c.index << " " << c.lengthDraw;
    }
}

TEST(AlertTune, FourNotesFromEightDrawsEachAfterTheLast) {
    RandomGenerator random;
    random.seedRandom(43200.5f);
    // Copied after the seeding and before the tune, so both generators start from the same state.
    RandomGenerator twin = random;
    RecordingTone tone;
    NotePlayer notes(tone);
    playAlertTune(notes, random);

    // A wrong count ends the test here, before the loop indexes notes 0 to 3.
    ASSERT_EQ(tone.notes().size(), 4u);
    double startsAt = 0;
    for (int index = 0; index < 4; ++index) {
        const float pitchDraw = twin.randomNumber();
        // The length is the second draw of the pair, as in playAlertTune.
        const AlertNote expected = alertNote(index, pitchDraw, twin.randomNumber());
        const RecordingTone::Note& note = tone.notes()[index];
        EXPECT_EQ(note.frequency, expected.frequency) << index;
        EXPECT_DOUBLE_EQ(note.seconds, expected.duration / 18.2) << index;
        EXPECT_NEAR(note.startedAt, startsAt, 1e-9) << index;
        startsAt += note.seconds;
    }
    EXPECT_EQ(random.state(), twin.state());                      // exactly eight draws
    EXPECT_DOUBLE_EQ(tone.clockNow(), tone.notes()[3].startedAt);  // back as the last one starts
}

}  // namespace
}  // namespace agendum
