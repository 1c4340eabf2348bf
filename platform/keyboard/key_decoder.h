#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace agendum {

// Turns the bytes a terminal sends into key texts: UTF-8 into CP437 characters, escape sequences
// of xterm-like terminals and the Linux console into character 0 and the PC scan code ("\0;" for F1).
class KeyDecoder {
public:
    // Where the terminal's character set is not UTF-8, each byte from 128 on is one character of
    // set; nullptr (the start) for UTF-8.
    void useCharacterSet(const NarrowCharacterSet* set) { narrow_ = set; }
    // Adds bytes read from the terminal.
    void feed(std::string_view bytes);
    // The next complete key, if any. A typed character that has no CP437 code, or whose code is
    // a control code (the glyphs of 1 to 31 and 127), yields refusedKey.
    std::optional<std::string> nextKey();
    // True when the bytes held so far could still become a longer key (a lone ESC so far).
    bool pending() const;
    // No more bytes will come soon (a pause after ESC, or the end of input): what is held is a key.
    std::optional<std::string> flushPending();

    // While expected, the next cursor-position report (ESC [ row ; column R) is taken as that and
    // dropped, however the reads split it, not read as a key (in row 1 it looks like a modified F3).
    void expectCursorReport(bool expected) { reportExpected_ = expected; }
    // True while a report is expected and the bytes held are the start of one.
    bool holdsReportStart() const;

    // A typed character refused; the keyboard rings the bell and drops it.
    static const std::string refusedKey;

private:
    // Drops a whole report at the front of the bytes when one is expected.
    void dropExpectedReport();

    std::string bytes_;
    bool reportExpected_ = false;
    const NarrowCharacterSet* narrow_ = nullptr;
};

}  // namespace agendum
