#pragma once
#include "platform/platform.h"
#include "platform/run_error.h"

namespace agendum {

// A line end, the message, " in module AGENDUM  at address XXXX:XXXX", a line end; then, when
// the keyboard is interactive, an empty row, "Hit any key to return to system", a short pause,
// the type-ahead flushed, one key awaited and a line end.
void fatalReport(Platform& io, const RunError& error);
// "*Break*" at the cursor, then the same ending as the fatal report.
void breakReport(Platform& io);

}  // namespace agendum
