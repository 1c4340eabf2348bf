#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_table.h"
#include "platform/files/system_services.h"

namespace agendum {

// The program's own command interpreter. It knows "copy A B" with or without " >nul", where files
// holds the replacement of B staged from A: the copy commits it (never reading A, which another
// program may have changed). Any other copy is RunError 75 with nothing changed; a command of more
// than 124 characters, or one it does not know, is RunError 5. Nothing reaches /bin/sh.
// Returns what the command prints, for the caller to show: "        1 file(s) copied.", or the
// empty text when the output goes to nul. The files layer prints nothing itself.
[[nodiscard]] std::string_view runCopyCommand(std::string_view command, SystemServices& system, FileTable& files);
// name as one word of a copy command: in double quotes when it holds a blank or begins with a
// quote. A quoted word ends at the first quote followed by a blank or the end of the command, so a
// name that needs the quotes and holds a quote followed by a blank cannot be written (nullopt).
std::optional<std::string> commandWord(std::string_view name);

}  // namespace agendum
