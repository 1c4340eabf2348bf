/*
 * Runs the menu loop: each turn drops the keys typed ahead, draws the choices in the chosen
 * colours, waits for one key and hands over to the adding, removing or listing pass, then starts
 * again. The loop has no exit of its own, so a run leaves it by an exception, such as the one that
 * ends the program on another key.
 */
#include "app/main_menu.h"

#include <string>

#include "app/box.h"
#include "entry/add_dialogue.h"
#include "platform/keyboard/keyboard.h"
#include "platform/files/file_table.h"
#include "platform/text.h"
#include "review/review_passes.h"

namespace agendum {

namespace {

void printMenuBox(Console& console) {
    printBox(console, {" Add a new date (A) ", " Remove a date  (R) ", " Display dates  (D) ", " Continue (C,space) "});
}

}  // namespace

void mainMenu(Program& program) {
    Console& console = program.io.console;
    for (;;) {
        flushKeyboard(program.io.keyboard);
        console.printLine("");
        useChosenColours(console, program.settings);
        printMenuBox(console);
        // The box's last row is still open here, so the line end that closes it already scrolls in
        // saved colours.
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
            // Only D gets here, as the ARD check has ended the run for other keys.
            listingPass(program.io, program.files, program.record, program.settings.reminderFileName);
        }
    }
}

}  // namespace agendum
