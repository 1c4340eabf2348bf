#pragma once
#include "app/program.h"

namespace agendum {

// Shows the menu box and runs A, R and D until another key ends the program (ProgramEnd).
[[noreturn]] void mainMenu(Program& program);

}  // namespace agendum
