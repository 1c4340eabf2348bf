#pragma once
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

}  // namespace agendum
