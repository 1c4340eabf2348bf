#pragma once
#include <string_view>

#include "platform/console/console.h"
#include "platform/files/file_table.h"
#include "platform/files/system_services.h"

namespace agendum {

// The program's own command interpreter. It knows "copy A B" with or without " >nul", where files
// holds the replacement of B staged from A: the copy commits it (never reading A, which another
// program may have changed) and prints "        1 file(s) copied." on the console unless the
// output goes to nul. Any other copy is RunError 75 with nothing changed; a command of more than
// 124 characters, or one it does not know, is RunError 5. Nothing reaches /bin/sh.
void runCopyCommand(std::string_view command, SystemServices& system, Console& console, FileTable& files);

}  // namespace agendum
