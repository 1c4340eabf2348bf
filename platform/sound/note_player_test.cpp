#include "platform/sound/note_player.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/run_error.h"
#include "platform/sound/recording_tone.h"

namespace agendum {
namespace {

TEST(NotePlayer, ChecksAndTheWaitForTheNoteBefore) {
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
        NotePlayer notes(tone);
        notes.playNote(1000, 18.2f);
        tone.advance(0.25);
        std::optional<ErrorNumber> error;
        try {
            notes.playNote(c.frequency, c.duration);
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

TEST(NotePlayer, AfterAStopTheNextNoteStartsAtOnce) {
    RecordingTone tone;
    NotePlayer notes(tone);
    notes.playNote(800, 36.4f);
    tone.advance(0.5);
    notes.playNote(800, 0);
    notes.playNote(600, 9.1f);
    ASSERT_EQ(tone.notes().size(), 2u);
    EXPECT_DOUBLE_EQ(tone.notes()[1].startedAt, 0.5);
    // The next one waits for the 0.5 s of that note, not for the two seconds of the first.
    notes.playNote(400, 1);
    ASSERT_EQ(tone.notes().size(), 3u);
    EXPECT_NEAR(tone.notes()[2].startedAt, 1.0, 1e-6);
}

}  // namespace
}  // namespace agendum
