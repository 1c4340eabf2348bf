#pragma once
#include <string_view>

#include "platform/files/file_table.h"
#include "platform/platform.h"

namespace agendum {

// The scratch file: in the current directory, whatever directory the reminder file is in.
inline constexpr std::string_view scratchFileName = "{temp}.{x}";
// "copy {temp}.{x} " + the name as a word of the command + " >nul" holds at most 124 characters.
inline constexpr int longestReminderFileName = 124 - 16 - 5;

// Takes the reminder file's lock (saying so on the console when another AGENDUM holds it),
// then opens the reminder file for reading as file 1 and the scratch file for writing as file 2.
void openRewritePass(FileTable& files, Platform& io, std::string_view reminderFileName);

// A retained line: recordLine and CR LF to the scratch file. Inline, in a pass's loop.
[[gnu::always_inline]] inline void writeRetained(FileTable& files, std::string_view recordLine) {
    files.writeLine(2, recordLine);
}

// Closes all files and replaces the reminder file, crash-safe, by the lines this pass retained,
// through the command "copy {temp}.{x} " + name (+ " >nul" when quietSuffix); releases the lock.
void rewriteFromScratch(FileTable& files, Platform& io, std::string_view reminderFileName,
                        bool quietSuffix);

}  // namespace agendum
