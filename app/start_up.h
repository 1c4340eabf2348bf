#pragma once
#include <string>

#include "app/program.h"
#include "platform/platform.h"

namespace agendum {

// Settings, files, today's values, the start-up screen, the daily pass and its rewrite.
void startUp(Program& program);

// How a run ended.
struct RunEnd {
    // 0 after a normal end, the error's number after a fatal report, 130 after the break report.
    int exitStatus = 0;
    // The signal (SIGTERM, SIGHUP) that ended the run, which the process then ends by; else 0.
    int signalNumber = 0;
};

// The whole run: startUp, then the main menu, with the only catch of the program around them.
// After a fatal report, failureNote (when given) receives the line that says on standard error
// what went wrong.
RunEnd runProgram(Platform& io, std::string* failureNote = nullptr);

}  // namespace agendum
