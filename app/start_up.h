#pragma once
#include <string>

#include "app/program.h"
#include "platform/platform.h"

namespace agendum {

// Settings, files, today's values, the start-up screen, the daily pass and its rewrite.
void startUp(Program& program);

// The whole run: startUp, then the main menu, with the only catch of the program around them.
// Returns 0, or the number of the signal (SIGTERM, SIGHUP) that ended the run. After a fatal
// report, failureNote (when given) receives the line that says on standard error what went wrong.
int runProgram(Platform& io, std::string* failureNote = nullptr);

}  // namespace agendum
