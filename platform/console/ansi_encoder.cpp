#include "platform/console/ansi_encoder.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "platform/cp437.h"

namespace agendum {

namespace {

constexpr std::size_t flushThreshold = 1 << 16;
constexpr unsigned char ownColours = 7;  // the pair 7 on 0

// The PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in ECMA-48 numbers.
constexpr int ecmaColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool setAndNotEmpty(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

bool localeIsUtf8(const TerminalEnvironment& environment) {
    for (const char* value : {environment.lcAll, environment.lcCtype, environment.lang}) {
        if (!setAndNotEmpty(value)) continue;
        std::string locale(value);
        const std::size_t dot = locale.find('.');
        if (dot == std::string::npos) return true;  // "C", "POSIX", "en_US": no codeset named
        std::string codeset;
        for (char character : locale.substr(dot + 1, locale.find('@', dot) - dot - 1)) {
            if (character != '-' && character != '_') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        }
        return codeset == "utf8";
    }
    return true;
}

TerminalTraits terminalTraits(bool outputIsTerminal, int rows, const TerminalEnvironment& environment) {
    TerminalTraits traits;
    traits.terminal = outputIsTerminal;
    // A dumb terminal shows an escape sequence as the characters it is made of.
    traits.sequences = outputIsTerminal && setAndNotEmpty(environment.term) && std::string_view(environment.term) != "dumb";
    traits.colour = traits.sequences && !setAndNotEmpty(environment.noColor);
    traits.utf8 = localeIsUtf8(environment);
    traits.scrollRegion = traits.sequences && rows == Screen::rows;
    return traits;
}

AnsiEncoder::AnsiEncoder(const Screen& screen, const TerminalTraits& traits, std::function<void(std::string&)> full)
    : screen_(screen), traits_(traits), full_(std::move(full)), terminalRow_(screen.cursorRow()) {}

void AnsiEncoder::start(bool fromBottomRow) {
    if (!traits_.scrollRegion) return;
    pending_ += scrollRegionOn;
    // From row 25 up to row 24, the bottom of the region, where an index scrolls the region.
    if (fromBottomRow) pending_ += "\x1b[1A\x1b" "D";
}

void AnsiEncoder::finish() {
    if (coloursSent_) pending_ += "\x1b[0m";
    if (traits_.scrollRegion) pending_ += scrollRegionOff;
}

void AnsiEncoder::flushIfFull() {
    if (full_ && pending_.size() >= flushThreshold) full_(pending_);
}

void AnsiEncoder::appendGlyph(unsigned char code) {
    // Printable ASCII is itself in code page 437, in UTF-8 and in ASCII alike.
    if (code >= 32 && code < 127) {
        pending_ += static_cast<char>(code);
    } else if (traits_.utf8) {
        appendUtf8(pending_, unicodeOf(code));
    } else {
        // ASCII has the printable codes only; code 0 is a blank like everywhere else.
        pending_ += code == 0 ? ' ' : '?';
    }
}

void AnsiEncoder::sendColours(unsigned char attribute) {
    if (!traits_.colour || attribute == sentAttribute_) return;
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    pending_ += "\x1b[0";
    // The terminal's own colours stay its own: SGR 0 gives them back exactly.
    if (foreground != (ownColours & 15) || background != 0) {
        pending_ += ';';
        pending_ += std::to_string((foreground >= 8 ? 90 : 30) + ecmaColour[foreground & 7]);
        pending_ += ';';
        pending_ += std::to_string(40 + ecmaColour[background]);
    }
    if (attribute & 128) pending_ += ";5";
    pending_ += 'm';
    sentAttribute_ = attribute;
    coloursSent_ = true;
}

void AnsiEncoder::cellWritten(int row, int, unsigned char code, unsigned char attribute) {
    if (attribute != sentAttribute_) sendColours(attribute);
    appendGlyph(code);
    terminalRow_ = row;
    flushIfFull();
}

void AnsiEncoder::cellsWritten(int row, int, std::string_view codes, unsigned char attribute) {
    if (attribute != sentAttribute_) sendColours(attribute);
    if (plainAscii(codes.data(), codes.size())) {
        pending_ += codes;
    } else {
        for (unsigned char code : codes) appendGlyph(code);
    }
    terminalRow_ = row;
    flushIfFull();
}

void AnsiEncoder::plainCellsWritten(int row, int, std::string_view codes, unsigned char attribute) {
    if (attribute != sentAttribute_) sendColours(attribute);
    pending_ += codes;
    terminalRow_ = row;
    flushIfFull();
}

void AnsiEncoder::lineEnded(bool) {
    if (traits_.terminal) {
        // A row the terminal scrolls in is blank in the colours sent last: make them the current ones.
        sendColours(screen_.attribute());
        pending_ += "\r\n";
    } else {
        pending_ += '\n';
    }
    terminalRow_ = screen_.cursorRow();
    flushIfFull();
}

void AnsiEncoder::bellRung() {
    if (traits_.terminal) pending_ += '\a';
}

void AnsiEncoder::cursorMoved(int row, int column) {
    if (!traits_.sequences) return;
    const int rows = row - terminalRow_;
    if (rows < 0) pending_ += "\x1b[" + std::to_string(-rows) + "A";
    if (rows > 0) pending_ += "\x1b[" + std::to_string(rows) + "B";
    // Column 81 is the full row, whose cursor the terminal shows in column 80.
    pending_ += "\x1b[" + std::to_string(std::min(column, Screen::columns)) + "G";
    terminalRow_ = row;
}

}  // namespace agendum
