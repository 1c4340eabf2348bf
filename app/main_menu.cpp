#include "app/main_menu.h"

#include <string>

#include "entry/add_dialogue.h"
#include "platform/keyboard/keyboard.h"
#include "platform/files/file_table.h"
#include "platform/text.h"
#include "review/review_passes.h"

namespace agendum {

namespace {

std::string boxEdge(char left, char right) {
    return std::string(1, left) + std::string(20, static_cast<char>(205)) + std::string(1, right);
}

std::string boxItem(std::string_view item) {
    const std::string bar(1, static_cast<char>(186));
    return bar + std::string(item) + bar;
}

void printMenuBox(Console& console) {
    console.printLine(boxEdge(static_cast<char>(201), static_cast<char>(187)));
    console.printLine(boxItem(" Add a new date (A) "));
    console.printLine(boxItem(" Remove a date  (R) "));
    console.printLine(boxItem(" Display dates  (D) "));
    console.printLine(boxItem(" Continue (C,space) "));
    console.printText(boxEdge(static_cast<char>(200), static_cast<char>(188)));
}

}  // namespace

void mainMenu(Program& program) {
    Console& console = program.io.console;
    for (;;) {
        flushKeyboard(program.io.keyboard);
        console.printLine("");
        useChosenColours(console, program.settings);
        printMenuBox(console);
        useSavedColours(console, program.savedColours);
        console.printLine("");
        const std::string key = waitForKey(program.io.keyboard);
        console.printLine("");
        // Clearing bit 5 upper-cases a to z; no other code becomes A, R or D.
        const std::string choice = charOf(codeOf(key) & 223);
        if (findText("ARD", choice) == 0) endProgram(program.files);
        if (choice == "A") {
            const DialogueContext context{program.settings.reminderFileName, program.today.currentDateLine,
                                          program.today.fortnightHalf};
            addReminders(program.io, program.files, program.record, context);
        } else if (choice == "R") {
            removePass(program.io, program.files, program.record, program.settings.reminderFileName);
        } else {
            listingPass(program.io, program.files, program.record, program.settings.reminderFileName);
        }
    }
}

}  // namespace agendum
