#pragma once
#include <string>

namespace agendum {

// What the program needs of the machine apart from screen, keyboard and tone: the date, the
// command line, the clock and file bytes. Numbered files, modes and line rules are FileTable's.
struct SystemServices {
    virtual ~SystemServices() = default;
    // Today as mm-dd-yyyy.
    virtual std::string dateText() = 0;
    // The arguments joined by single blanks, leading blanks skipped, a to z upper-cased.
    virtual std::string commandLineText() = 0;
    // Seconds since midnight, with hundredths.
    virtual float clockSeconds() = 0;

    // File primitives: declared by the file layer (see file_table.h), below this line.
};

}  // namespace agendum
