#include "platform/sound/alert_tune.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/random.h"
#include "platform/sound/recording_tone.h"
#include "platform/run_error.h"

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
        EXPECT_NEAR(note.duration, c.duration, 1e-5) << c.index << " " << c.lengthDraw;
    }
}

TEST(AlertTune, FourNotesFromEightDrawsEachAfterTheLast) {
    RandomGenerator random;
    random.seedRandom(43200.5f);
    RandomGenerator twin = random;
    RecordingTone tone;
    ToneService tones(tone);
    playAlertTune(tones, random);

    ASSERT_EQ(tone.notes().size(), 4u);
    double startsAt = 0;
    for (int index = 0; index < 4; ++index) {
        const float pitchDraw = twin.randomNumber();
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

TEST(ToneService, ChecksAndTheWaitForTheNoteBefore) {
    // A one-second note is sounding and 0.25 s have passed when the second call comes.
    struct Case { double frequency; float duration; bool fails; bool waits; int startedFrequency; } cases[] = {
        {1000, -0.01f, true, false, 0}, {1000, 65536, true, false, 0},  // duration: no wait
        {1000, 0, false, false, 0},                                       // 0 stops the tone
        {36, 1, true, true, 0}, {32768, 1, true, true, 0},               // frequency: after the wait
        {36.5, 1, true, true, 0}, {32767.5, 1, true, true, 0},           // rounded first, halves to even
        {37, 1, false, true, 37}, {32767, 1, false, true, 32767},
        {36.6, 1, false, true, 37}, {440.5, 65535, false, true, 440},
    };
    for (const Case& c : cases) {
        RecordingTone tone;
        ToneService tones(tone);
        tones.playNote(1000, 18.2f);
        tone.advance(0.25);
        std::optional<ErrorNumber> error;
        try {
            tones.playNote(c.frequency, c.duration);
        } catch (const RunError& e) {
            error = e.number;
        }
        const auto label = testing::Message() << c.frequency << " Hz for " << c.duration;
        EXPECT_EQ(error, c.fails ? std::optional(ErrorNumber::IllegalFunctionCall) : std::nullopt) << label;
        EXPECT_NEAR(tone.clockNow(), c.waits ? 1.0 : 0.25, 1e-6) << label;
        EXPECT_EQ(tone.stops(), c.duration == 0 ? 1 : 0) << label;
        ASSERT_EQ(tone.notes().size(), c.startedFrequency ? 2u : 1u) << label;
        if (c.startedFrequency) {
            EXPECT_EQ(tone.notes()[1].frequency, c.startedFrequency) << label;
            EXPECT_DOUBLE_EQ(tone.notes()[1].seconds, c.duration / 18.2) << label;
        }
    }
}

TEST(ToneService, AfterAStopTheNextNoteStartsAtOnce) {
    RecordingTone tone;
    ToneService tones(tone);
    tones.playNote(800, 36.4f);
    tone.advance(0.5);
    tones.playNote(800, 0);
    tones.playNote(600, 9.1f);
    ASSERT_EQ(tone.notes().size(), 2u);
    EXPECT_DOUBLE_EQ(tone.notes()[1].startedAt, 0.5);
    // The next one waits for the 0.5 s of that note, not for the two seconds of the first.
    tones.playNote(400, 1);
    ASSERT_EQ(tone.notes().size(), 3u);
    EXPECT_NEAR(tone.notes()[2].startedAt, 1.0, 1e-6);
}

}  // namespace
}  // namespace agendum
