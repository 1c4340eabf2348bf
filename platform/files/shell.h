#pragma once
#include <string_view>

#include "platform/console/console.h"
#include "platform/files/file_table.h"
#include "platform/files/system_services.h"

namespace agendum {

// The program's own command interpreter. It knows "copy A B" with or without " >nul"; the copy
// prints "        1 file(s) copied." on the console unless the output goes to nul. A command of
// more than 124 characters, or one it does not know, is RunError 5. Nothing reaches /bin/sh.
void runShellCommand(std::string_view command, SystemServices& system, Console& console);

// The same, except that a copy for which files holds a staged replacement (the same source and
// destination) commits that replacement instead of reading the source again.
void runShellCommand(std::string_view command, SystemServices& system, Console& console, FileTable& files);

}  // namespace agendum
