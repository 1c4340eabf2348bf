#include "store/rewrite.h"

#include <optional>
#include <string>

#include "platform/run_error.h"
#include "platform/files/copy_command.h"
#include "platform/text.h"
#include "store/reminder_file.h"

namespace agendum {

void openRewritePass(FileTable& files, Platform& io, std::string_view reminderFileName) {
    // The interpreter takes a ">nul" at the end of the copy command as its redirection, so the
    // remove pass would copy to another file: such a name is refused before anything changes.
    if (upperCase(rightPart(reminderFileName, 4)) == ">NUL")
        fail(ErrorNumber::BadFileName,
             "a file name ending in >NUL cannot be used: the copy command that replaces the file would take it "
             "as the redirection of its output");
    // The daily pass's copy command must hold the name as one word and fit the interpreter's 124
    // characters: another name is refused here, before anything is shown, instead of at the end
    // of every pass.
    const std::optional<std::string> word = commandWord(reminderFileName);
    if (!word)
        fail(ErrorNumber::BadFileName,
             "a file name with blanks cannot hold a double quote followed by a blank: the copy command that "
             "replaces the file could not take it as one name");
    if (textLength(*word) > longestReminderFileName) {
        std::string detail = "a file name of " + std::to_string(textLength(*word)) + " characters";
        if (*word != reminderFileName) detail += " (with the double quotes a name with blanks needs)";
        detail += " is too long: the copy command that replaces the file, \"copy " + std::string(scratchFileName) +
                  " NAME >nul\", may hold 124 characters, which leaves " + std::to_string(longestReminderFileName) +
                  " for the name";
        fail(ErrorNumber::BadFileName, detail);
    }
    files.holdLock(io.system.lockFile(reminderFileName, lockWaitNotice(io.console, reminderFileName)));
    files.openFile(reminderFileName, "i", 1);
    // The new reminder file is built from the very bytes the scratch file receives, beside the
    // reminder file, so that another program sharing the scratch file cannot change it.
    files.openStaging(scratchFileName, 2, reminderFileName);
}

void rewriteFromScratch(FileTable& files, Platform& io, std::string_view reminderFileName,
                        bool quietSuffix) {
    // Bytes behind a Ctrl-Z that ended the reminder file early (two DOS files joined, say) were
    // not read, but they are the user's: they go to the end of the new file as they were.
    if (const std::string rest = files.textAfterEndMark(1); !rest.empty()) files.writeText(2, rest);
    files.closeAllFiles();
    // A write-protected reminder file is refused before anything changes.
    io.system.checkReplaceable(reminderFileName);
    std::string command = std::string("copy ") + std::string(scratchFileName) + " " +
                          commandWord(reminderFileName).value_or(std::string(reminderFileName));
    if (quietSuffix) command += " >nul";
    const std::string_view shown = runCopyCommand(command, io.system, files);
    if (!shown.empty()) io.console.printLine(shown);
    files.discardReplacement();
    files.releaseLock();
}

}  // namespace agendum
