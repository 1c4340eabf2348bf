#include "platform/console/ansi_encoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/byte_scan.h"
#include "platform/cp437.h"

namespace agendum {

namespace {

// After a change that prints, the output is handed out once it is within largestChange bytes of
// 64 KiB, what a pipe holds unless its reader asks for more; no such change adds more than that (a
// row of 80 three-byte glyphs, its colours and its line end). A pipe that its reader keeps empty
// takes a write of at most 64 KiB whole and at once; a larger one waits for the reader to take
// the first part before it can return.
constexpr std::size_t pipeCapacity = 1 << 16;
constexpr std::size_t largestChange = 512;
constexpr std::size_t flushThreshold = pipeCapacity - largestChange;

// The PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in ECMA-48 numbers.
constexpr int ecmaColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool setAndNotEmpty(const char* value) { return value != nullptr && *value != '\0'; }

// "UTF-8", "utf8", "Utf_8" alike.
bool isUtf8Name(std::string_view codeset) {
    std::string name;
    for (char character : codeset) {
        if (character == '-' || character == '_') continue;
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return name == "utf8";
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty, nullptr for none.
const char* decidingLocale(const TerminalEnvironment& environment) {
    for (const char* value : {environment.lcAll, environment.lcCtype, environment.lang}) {
        if (setAndNotEmpty(value)) return value;
    }
    return nullptr;
}

// The codeset part of a locale name (de_DE.ISO-8859-15@euro: ISO-8859-15); none for no locale
// or one that names no codeset ("C", "POSIX", "en_US").
std::optional<std::string_view> codesetPart(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view locale(value);
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
}

// A locale that names no codeset (en_US, de_DE@euro) but is none of C and POSIX: its character
// set is the C library's.
bool leavesCodesetOpen(const char* locale, const std::optional<std::string_view>& named) {
    return locale != nullptr && named.value_or("").empty() && std::string_view(locale) != "C" &&
           std::string_view(locale) != "POSIX";
}

}  // namespace

bool localeIsUtf8(const TerminalEnvironment& environment) {
    const std::optional<std::string_view> codeset = codesetPart(decidingLocale(environment));
    return !codeset || isUtf8Name(*codeset);
}

bool localeCodesetMatters(const TerminalEnvironment& environment) {
    const char* locale = decidingLocale(environment);
    const std::optional<std::string_view> named = codesetPart(locale);
    return (named && !isUtf8Name(*named)) || leavesCodesetOpen(locale, named);
}

TerminalTraits terminalTraits(bool outputIsTerminal, int rows, const TerminalEnvironment& environment) {
    TerminalTraits traits;
    traits.terminal = outputIsTerminal;
    // A dumb terminal shows an escape sequence as the characters it is made of.
    traits.sequences = outputIsTerminal && setAndNotEmpty(environment.term) && std::string_view(environment.term) != "dumb";
    traits.colour = traits.sequences && !setAndNotEmpty(environment.noColor);
    const char* locale = decidingLocale(environment);
    const std::optional<std::string_view> named = codesetPart(locale);
    traits.utf8 = !named || isUtf8Name(*named);
    // An installed locale that names no codeset (en_US, de_DE@euro) has the C library's all the
    // same; the C and POSIX locales, plain ASCII there, keep UTF-8.
    if (environment.codeset != nullptr && leavesCodesetOpen(locale, named)) traits.utf8 = isUtf8Name(environment.codeset);
    if (!traits.utf8) traits.codeset = environment.codeset ? environment.codeset : std::string(named.value_or(""));
    traits.scrollRegion = traits.sequences && rows == Screen::rows;
    return traits;
}

AnsiEncoder::AnsiEncoder(const Screen& screen, const TerminalTraits& traits, std::function<void(std::string_view)> full)
    : screen_(screen), traits_(traits), full_(std::move(full)), terminalRow_(screen.cursorRow()) {
    if (!traits_.utf8) narrow_.emplace(traits_.codeset);
    if (!traits_.terminal) lineEndBytes_ = {'\n', '\0'};
    lineEndSize_ = traits_.terminal ? 2 : 1;
}

void AnsiEncoder::grow(std::size_t size) {
    // Room for the threshold and a row's worst case first, so that output handed out in parts
    // never moves; held output (no full_) doubles.
    const std::size_t capacity = std::max({2 * capacity_, used_ + size, flushThreshold + 4096});
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ != 0) std::memcpy(bigger.get(), pending_.get(), used_);
    pending_ = std::move(bigger);
    capacity_ = capacity;
}

void AnsiEncoder::append(std::string_view text) {
    if (!text.empty()) std::memcpy(extend(text.size()), text.data(), text.size());
}

void AnsiEncoder::start(bool fromBottomRow) {
    if (!traits_.scrollRegion) return;
    append(scrollRegionOn);
    // From row 25 up to row 24, the bottom of the region, where an index scrolls the region.
    if (fromBottomRow) append(intoTextArea);
}

void AnsiEncoder::finish() {
    if (coloursSent_) append("\x1b[0m");
    if (traits_.scrollRegion) append(scrollRegionOff);
}

inline void AnsiEncoder::flushIfFull() {
    if (used_ >= flushThreshold) [[unlikely]]
        handOut();
}

void AnsiEncoder::handOut() {
    if (!full_) return;
    full_(bytes());
    used_ = 0;
}

void AnsiEncoder::appendGlyph(unsigned char code) {
    // Printable ASCII is itself in code page 437, in UTF-8 and in ASCII alike.
    if (code >= 32 && code < 127) {
        *extend(1) = static_cast<char>(code);
    } else if (traits_.utf8) {
        std::string glyph;
        appendUtf8(glyph, unicodeOf(code));
        append(glyph);
    } else {
        *extend(1) = narrow_->glyph(code);
    }
}

void AnsiEncoder::sendColours(unsigned char attribute) {
    if (!traits_.colour || attribute == sentAttribute_) return;
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    std::string sequence = "\x1b[0";
    // The terminal's own colours stay its own: SGR 0 gives them back exactly.
    if (foreground != (ownColours & 15) || background != 0) {
        sequence += ';';
        sequence += std::to_string((foreground >= 8 ? 90 : 30) + ecmaColour[foreground & 7]);
        sequence += ';';
        sequence += std::to_string(40 + ecmaColour[background]);
    }
    if (attribute & 128) sequence += ";5";
    sequence += 'm';
    append(sequence);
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
        append(codes);
    } else {
        for (unsigned char code : codes) appendGlyph(code);
    }
    terminalRow_ = row;
    flushIfFull();
}

void AnsiEncoder::plainCellsWritten(int row, int, std::string_view codes, unsigned char attribute) {
    if (attribute != sentAttribute_) sendColours(attribute);
    append(codes);
    terminalRow_ = row;
    flushIfFull();
}

void AnsiEncoder::lineEnded(bool) {
    if (traits_.terminal) {
        // A row the terminal scrolls in is blank in the colours sent last: make them the current ones.
        if (screen_.attribute() != sentAttribute_) sendColours(screen_.attribute());
        std::memcpy(extend(2), "\r\n", 2);
    } else {
        *extend(1) = '\n';
    }
    terminalRow_ = screen_.cursorRow();
    flushIfFull();
}

inline void AnsiEncoder::appendRowAndLineEnd(std::string_view codes) {
    const std::size_t size = codes.size();
    char* const out = pending_.get() + used_;
    copyShort(out, codes.data(), size);
    std::memcpy(out + size, lineEndBytes_.data(), 2);
    used_ += size + lineEndSize_;
    terminalRow_ = screen_.cursorRow();
    flushIfFull();
}

void AnsiEncoder::plainCellsThenLineEnd(int, int, std::string_view codes, unsigned char attribute) {
    // The line end's colours are the cells' (the screen's current ones), sent where they differ
    // from the terminal's, as the two calls one by one would; without colour there are none.
    // Room is made for CR LF whichever line end is sent: the two bytes go in as one store.
    if ((traits_.colour && attribute != sentAttribute_) || capacity_ - used_ < codes.size() + 2) [[unlikely]]
        return coloursOrRoomThenRow(codes, attribute);
    appendRowAndLineEnd(codes);
}

void AnsiEncoder::coloursOrRoomThenRow(std::string_view codes, unsigned char attribute) {
    if (traits_.colour && attribute != sentAttribute_) sendColours(attribute);
    if (capacity_ - used_ < codes.size() + 2) grow(codes.size() + 2);
    appendRowAndLineEnd(codes);
}

void AnsiEncoder::bellRung() {
    if (traits_.terminal) *extend(1) = '\a';
}

void AnsiEncoder::cursorMoved(int row, int column) {
    if (!traits_.sequences) return;
    const int rows = row - terminalRow_;
    if (rows < 0) append("\x1b[" + std::to_string(-rows) + "A");
    if (rows > 0) append("\x1b[" + std::to_string(rows) + "B");
    // Column 81 is the full row, whose cursor the terminal shows in column 80.
    append("\x1b[" + std::to_string(std::min(column, Screen::columns)) + "G");
    terminalRow_ = row;
}

}  // namespace agendum
