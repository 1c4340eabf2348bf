/*
 * Runs the fatal and break reports against an in-memory console, keyboard and clock, then checks
 * the rows, the cursor, the keys used up and the time passed. The cases cover a key press,
 * redirected input, and a wait that ends in an exception instead of a key.
 */
#include "app/fatal_report.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/sound/recording_tone.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "tests/support/memory_platform.h"

namespace agendum {
namespace {

using Machine = MemoryPlatform;

std::pair<int, int> cursorOf(const Console& console) { return {console.cursorRow(), console.cursorColumn()}; }

TEST(FatalReport, MessageModuleAndAddressThenAKey) {
    // The segment and offset are filled up to four hex digits, so 7 reads 0007. Number 99 stands
    // for one without a message of its own. The two blanks before "at" are the module name's
    // filler and the one that starts " at address".
    struct Case { ErrorNumber number; std::uint16_t segment, offset; std::string line; } cases[] = {
        {ErrorNumber::FileNotFound, 0x1A2B, 0x0C3D, "File not found in module AGENDUM  at address 1A2B:0C3D"},
        {ErrorNumber::IllegalFunctionCall, 0, 7, "Illegal function call in module AGENDUM  at address 0000:0007"},
        {static_cast<ErrorNumber>(99), 0xFFFF, 0xFFFF, "Unprintable error in module AGENDUM  at address FFFF:FFFF"},
    };
    for (const Case& c : cases) {
        Machine machine;
        machine.console.printText("Reminder date");
        machine.keyboard.typeAhead("x");  // typed before the report: dropped
        machine.keyboard.key("k");
        fatalReport(machine.io, RunError{c.number, c.segment, c.offset});
        EXPECT_EQ(machine.console.rowText(1), "Reminder date");
        EXPECT_EQ(machine.console.rowText(2), c.line);
        EXPECT_EQ(machine.console.rowText(3), "");
        EXPECT_EQ(machine.console.rowText(4), "Hit any key to return to system");
        EXPECT_EQ(cursorOf(machine.console), std::pair(5, 1));
        // Were the "x" not flushed, it would answer the prompt and leave "k" in the queue.
        EXPECT_TRUE(machine.keyboard.exhausted());
        // The pause is 0.25 seconds on the tone's clock; the limits leave some room around it.
        EXPECT_GE(machine.tone.clockNow(), 0.2);
        EXPECT_LE(machine.tone.clockNow(), 0.5);
    }
}

TEST(FatalReport, RedirectedInputWaitsForNoKey) {
    Machine machine;
    machine.keyboard.setInteractive(false);
    machine.keyboard.key("k");
    fatalReport(machine.io, RunError{ErrorNumber::DiskFull, 1, 2});
    EXPECT_EQ(machine.console.rowText(2), "Disk full in module AGENDUM  at address 0001:0002");
    EXPECT_EQ(cursorOf(machine.console), std::pair(3, 1));
    // The unused key and the clock still at 0 show that the report returned before its prompt,
    // pause and flush.
    EXPECT_FALSE(machine.keyboard.exhausted());
    EXPECT_EQ(machine.tone.clockNow(), 0);
}

// A keyboard whose wait ends in a break or in the end of the input.
template <typename Ending>
struct EndingKeyboard : Keyboard {
    int waits = 0;
    std::string pollKey(bool wait) override {
        // A poll that does not wait finds no key, so only a waiting poll throws.
        if (!wait) return "";
        ++waits;
        throw Ending{};
    }
    bool interactive() const override { return true; }
};

// The platform is put together by hand, as Machine comes with the scripted keyboard. The cursor in
// row 5 shows that the closing line end is still printed after the exception is caught.
template <typename Ending>
void expectWaitEndedBy() {
    MemoryConsole console;
    EndingKeyboard<Ending> keyboard;
    RecordingTone tone;
    MemorySystem system;
    Platform io{console, keyboard, tone, system};
    fatalReport(io, RunError{ErrorNumber::FileNotFound, 0, 0});
    EXPECT_EQ(keyboard.waits, 1);
    EXPECT_EQ(console.rowText(4), "Hit any key to return to system");
    EXPECT_EQ(cursorOf(console), std::pair(5, 1));
}

TEST(FatalReport, BreakOrEndOfInputEndsTheKeyWait) {
    expectWaitEndedBy<BreakRequested>();
    expectWaitEndedBy<ProgramEnd>();
}

TEST(BreakReport, AtTheCursorThenTheKeyWait) {
    // typed counts the columns filled before the report, the 9 of "Message? " included. At 77,
    // three columns of the 80 are left, so "*Br" ends row 1 and "eak*" starts row 2, which moves
    // the prompt and the final cursor down a row.
    struct Case { int typed; std::string row1, row2, row3; int endRow; } cases[] = {
        {18, "Message? " + std::string(9, 'a') + "*Break*", "Hit any key to return to system", "", 3},
        // No fit rule: the text goes on at the cursor and wraps.
        {77, "Message? " + std::string(68, 'a') + "*Br", "eak*", "Hit any key to return to system", 4},
    };
    for (const Case& c : cases) {
        Machine machine;
        machine.console.writeText("Message? " + std::string(c.typed - 9, 'a'));
        machine.keyboard.typeAhead("q");
        machine.keyboard.key("k");
        breakReport(machine.io);
        EXPECT_EQ(machine.console.rowText(1), c.row1);
        EXPECT_EQ(machine.console.rowText(2), c.row2);
        EXPECT_EQ(machine.console.rowText(3), c.row3);
        EXPECT_EQ(cursorOf(machine.console), std::pair(c.endRow, 1));
        EXPECT_TRUE(machine.keyboard.exhausted());
    }
}

TEST(BreakReport, RedirectedInputEndsAfterTheText) {
    Machine machine;
    machine.keyboard.setInteractive(false);
    machine.console.printText("Day? 12");
    breakReport(machine.io);
    EXPECT_EQ(machine.console.rowText(1), "Day? 12*Break*");
    EXPECT_EQ(machine.console.rowText(2), "");
    // Seven characters of prompt and seven of "*Break*" leave the cursor in column 15, with no
    // line end after them.
    EXPECT_EQ(cursorOf(machine.console), std::pair(1, 15));
}

}  // namespace
}  // namespace agendum
