#include "platform/keyboard/key_decoder.h"

#include <cstddef>
#include <iterator>
#include <utility>

#include "platform/cp437.h"

namespace agendum {

const std::string KeyDecoder::refusedKey(2, '\0');

namespace {

constexpr unsigned char escape = 0x1b;

// Scan codes of an extended key without and with a modifier; 0 where the PC has none.
struct ScanCodes {
    int plain, shift, ctrl, alt;
};

// In the order of scanTable.
enum class ExtendedKey {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Home, Up, PageUp, Left, Right, End, Down, PageDown, Insert, Delete,
};

constexpr ScanCodes scanTable[] = {
    {59, 84, 94, 104}, {60, 85, 95, 105}, {61, 86, 96, 106}, {62, 87, 97, 107}, {63, 88, 98, 108},
    {64, 89, 99, 109}, {65, 90, 100, 110}, {66, 91, 101, 111}, {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 0, 119, 151},  // Home
    {72, 0, 141, 152},  // Up
    {73, 0, 132, 153},  // Page Up
    {75, 0, 115, 155},  // Left
    {77, 0, 116, 157},  // Right
    {79, 0, 117, 159},  // End
    {80, 0, 145, 160},  // Down
    {81, 0, 118, 161},  // Page Down
    {82, 0, 146, 162},  // Insert
    {83, 0, 147, 163},  // Delete
};
static_assert(std::size(scanTable) == static_cast<std::size_t>(ExtendedKey::Delete) + 1);

// Modifier bits as xterm numbers them: parameter 1 + (shift 1, alt 2, ctrl 4, meta 8).
constexpr int shiftBit = 1, altBit = 2, ctrlBit = 4, metaBit = 8;

std::string extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

std::string keyText(ExtendedKey key, int modifiers) {
    const ScanCodes& codes = scanTable[static_cast<int>(key)];
    int scan = 0;
    if (modifiers & ctrlBit) scan = codes.ctrl;
    if (scan == 0 && (modifiers & (altBit | metaBit))) scan = codes.alt;
    if (scan == 0 && (modifiers & shiftBit)) scan = codes.shift;
    if (scan == 0) scan = codes.plain;
    return extended(scan);
}

// The scan code of a letter or digit with Alt held, 0 for any other character.
int altScanCode(unsigned char character) {
    static constexpr char rows[][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static constexpr int firstScan[] = {16, 30, 44};
    const unsigned char upper = (character >= 'a' && character <= 'z') ? character - 'a' + 'A' : character;
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; rows[row][i] != '\0'; ++i) {
            if (rows[row][i] == upper) return firstScan[row] + i;
        }
    }
    if (character >= '1' && character <= '9') return 120 + (character - '1');
    if (character == '0') return 129;
    if (character == '-') return 130;
    if (character == '=') return 131;
    return 0;
}

// What the front of the held bytes is. Parsing with paused set means no more bytes are coming
// soon, so what is held is complete or swallowed, never incomplete.
struct Parse {
    enum Kind { Key, Swallow, Incomplete } kind;
    std::size_t length = 0;  // bytes taken by a key or swallowed
    std::string key{};
};

Parse complete(std::size_t length, std::string text) { return {Parse::Key, length, std::move(text)}; }
Parse swallow(std::size_t length) { return {Parse::Swallow, length}; }
Parse incomplete() { return {Parse::Incomplete}; }

// The numbers of a parameter text "a;b": the first defaults to 1, the modifier to 1 (none).
struct Parameters {
    int first = 1;
    int modifier = 1;
    bool valid = true;
    bool empty = true;
};

Parameters readParameters(std::string_view text) {
    Parameters result;
    int values[2] = {-1, -1};
    int index = 0;
    for (char c : text) {
        if (c == ';') {
            if (++index > 1) result.valid = false;
        } else if (c >= '0' && c <= '9') {
            if (index > 1) continue;
            int& value = values[index];
            if (value > 1000) {
                result.valid = false;  // no key has a number this large
                continue;
            }
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
        } else {
            result.valid = false;
        }
    }
    if (!text.empty()) result.empty = false;
    if (values[0] >= 0) result.first = values[0];
    if (values[1] >= 0) result.modifier = values[1];
    return result;
}

// Keys sent as ESC [ n ~ (xterm, rxvt and the Linux console agree on these numbers).
std::optional<ExtendedKey> tildeKey(int number) {
    switch (number) {
    case 1: case 7: return ExtendedKey::Home;
    case 2: return ExtendedKey::Insert;
    case 3: return ExtendedKey::Delete;
    case 4: case 8: return ExtendedKey::End;
    case 5: return ExtendedKey::PageUp;
    case 6: return ExtendedKey::PageDown;
    case 11: return ExtendedKey::F1;
    case 12: return ExtendedKey::F2;
    case 13: return ExtendedKey::F3;
    case 14: return ExtendedKey::F4;
    case 15: return ExtendedKey::F5;
    case 17: return ExtendedKey::F6;
    case 18: return ExtendedKey::F7;
    case 19: return ExtendedKey::F8;
    case 20: return ExtendedKey::F9;
    case 21: return ExtendedKey::F10;
    case 23: return ExtendedKey::F11;
    case 24: return ExtendedKey::F12;
    default: return std::nullopt;
    }
}

// Keys named by the final letter of ESC [ ... x or ESC O x.
std::optional<ExtendedKey> letterKey(unsigned char last) {
    switch (last) {
    case 'A': return ExtendedKey::Up;
    case 'B': return ExtendedKey::Down;
    case 'C': return ExtendedKey::Right;
    case 'D': return ExtendedKey::Left;
    case 'H': return ExtendedKey::Home;
    case 'F': return ExtendedKey::End;
    case 'P': return ExtendedKey::F1;
    case 'Q': return ExtendedKey::F2;
    case 'R': return ExtendedKey::F3;
    case 'S': return ExtendedKey::F4;
    default: return std::nullopt;
    }
}

// rxvt's shifted arrows (ESC [ a) and control arrows (ESC O a).
std::optional<ExtendedKey> rxvtArrow(unsigned char last) {
    switch (last) {
    case 'a': return ExtendedKey::Up;
    case 'b': return ExtendedKey::Down;
    case 'c': return ExtendedKey::Right;
    case 'd': return ExtendedKey::Left;
    default: return std::nullopt;
    }
}

// ESC [ ...: bytes holds the whole buffer, which starts with ESC [.
Parse parseCsi(std::string_view bytes, bool paused) {
    if (bytes.size() < 3) return paused ? swallow(bytes.size()) : incomplete();
    if (bytes[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
        if (bytes.size() < 4) return paused ? swallow(bytes.size()) : incomplete();
        const unsigned char letter = bytes[3];
        if (letter >= 'A' && letter <= 'E') return complete(4, keyText(static_cast<ExtendedKey>(letter - 'A'), 0));
        return swallow(4);
    }
    std::size_t end = 2;
    while (end < bytes.size()) {
        const unsigned char c = bytes[end];
        if (c >= 0x30 && c <= 0x3f) {
            ++end;
            continue;
        }
        if (c == '$' || (c >= 0x40 && c <= 0x7e)) break;  // rxvt ends a shifted key with '$'
        if (c >= 0x20 && c <= 0x2f) {
            ++end;
            continue;
        }
        return swallow(end);  // a byte that cannot be part of a sequence: drop what came before it
    }
    if (end >= bytes.size()) return paused ? swallow(bytes.size()) : incomplete();

    const unsigned char last = bytes[end];
    const std::size_t length = end + 1;
    const Parameters parameters = readParameters(bytes.substr(2, end - 2));
    if (!parameters.valid) return swallow(length);
    const int modifiers = parameters.modifier > 0 ? parameters.modifier - 1 : 0;

    if (last == '~' || last == '$' || last == '^' || last == '@') {
        const std::optional<ExtendedKey> named = tildeKey(parameters.first);
        if (!named || parameters.empty) return swallow(length);
        int extra = 0;
        if (last == '$') extra = shiftBit;
        if (last == '^') extra = ctrlBit;
        if (last == '@') extra = ctrlBit | shiftBit;
        return complete(length, keyText(*named, modifiers | extra));
    }
    if (last == 'Z' && parameters.empty) return complete(length, extended(15));  // Shift-Tab
    if (std::optional<ExtendedKey> arrow = rxvtArrow(last); arrow && parameters.empty) {
        return complete(length, keyText(*arrow, shiftBit));
    }
    // A cursor key or F1 to F4 carries its modifier as the second number after a 1.
    if (std::optional<ExtendedKey> named = letterKey(last); named && parameters.first == 1) {
        return complete(length, keyText(*named, modifiers));
    }
    return swallow(length);
}

// ESC O ...: application cursor keys and F1 to F4; a pause after ESC O makes it Alt-O.
Parse parseSs3(std::string_view bytes, bool paused) {
    std::size_t end = 2;
    auto isParameter = [](char c) { return (c >= '0' && c <= '9') || c == ';'; };
    while (end < bytes.size() && end < 8 && isParameter(bytes[end])) ++end;
    if (end >= bytes.size()) {
        if (!paused) return incomplete();
        if (end == 2) return complete(2, extended(altScanCode('O')));
        return swallow(end);
    }
    const unsigned char last = bytes[end];
    const std::size_t length = end + 1;
    // Old xterms send the modifier alone (ESC O 5 P), newer ones after a 1 (ESC O 1 ; 5 P).
    const std::string_view text = bytes.substr(2, end - 2);
    const Parameters parameters = readParameters(text);
    const int modifier = text.find(';') != std::string_view::npos ? parameters.modifier : parameters.first;
    const int modifiers = modifier > 0 ? modifier - 1 : 0;
    if (!parameters.valid) return swallow(length);
    if (std::optional<ExtendedKey> named = letterKey(last)) return complete(length, keyText(*named, modifiers));
    if (std::optional<ExtendedKey> arrow = rxvtArrow(last)) return complete(length, keyText(*arrow, ctrlBit));
    if (last == 'M') return complete(length, "\r");  // Enter on the keypad
    return swallow(length);
}

Parse parseEscape(std::string_view bytes, bool paused) {
    if (bytes.size() == 1) return paused ? complete(1, "\x1b") : incomplete();
    const unsigned char next = bytes[1];
    if (next == '[') return parseCsi(bytes, paused);
    if (next == 'O') return parseSs3(bytes, paused);
    if (int scan = altScanCode(next); scan != 0) return complete(2, extended(scan));
    return complete(1, "\x1b");  // Escape, and the byte after it is a key of its own
}

Parse parseUtf8(std::string_view bytes, bool paused) {
    const unsigned char lead = bytes[0];
    std::size_t length = 0;
    char32_t character = 0;
    char32_t smallest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, character = lead & 0x1f, smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, character = lead & 0x0f, smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, character = lead & 0x07, smallest = 0x10000;
    } else {
        return complete(1, KeyDecoder::refusedKey);
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return paused ? complete(bytes.size(), KeyDecoder::refusedKey) : incomplete();
        const unsigned char continuation = bytes[i];
        if ((continuation & 0xc0) != 0x80) return complete(i, KeyDecoder::refusedKey);
        character = (character << 6) | (continuation & 0x3f);
    }
    if (character < smallest || character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff)) {
        return complete(length, KeyDecoder::refusedKey);
    }
    const int code = cp437Of(character);
    // A glyph whose code is a control code (the note is 13, the left arrow 27) would act as Enter,
    // Escape and the like.
    if (code < 32 || code == 127) return complete(length, KeyDecoder::refusedKey);
    return complete(length, std::string(1, static_cast<char>(code)));
}

Parse parseFront(std::string_view bytes, bool paused, const NarrowCharacterSet* narrow) {
    const unsigned char first = bytes[0];
    if (first == escape) return parseEscape(bytes, paused);
    if (first == 0x7f || first == 0x08) return complete(1, "\x08");  // Backspace, however the terminal sends it
    if (first == 0) return complete(1, extended(3));                 // Ctrl-@ is an extended key on the PC
    if (first < 0x80) return complete(1, std::string(1, static_cast<char>(first)));
    if (narrow) {
        // As a UTF-8 glyph does, a character whose code is a control code is refused.
        const int code = narrow->codeOf(first);
        if (code < 32 || code == 127) return complete(1, KeyDecoder::refusedKey);
        return complete(1, std::string(1, static_cast<char>(code)));
    }
    return parseUtf8(bytes, paused);
}

// How far the front of bytes is a cursor-position report ESC [ row ; column R.
enum class Report { None, Start, Whole };

Report matchReport(std::string_view bytes, std::size_t& length) {
    if (bytes.empty() || bytes[0] != escape) return Report::None;
    if (bytes.size() == 1) return Report::Start;
    if (bytes[1] != '[') return Report::None;
    std::size_t at = 2;
    for (const char end : {';', 'R'}) {
        const std::size_t digits = at;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - digits < 6) ++at;
        if (at == bytes.size()) return Report::Start;
        if (at == digits || bytes[at] != end) return Report::None;
        ++at;
    }
    length = at;
    return Report::Whole;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) { bytes_.append(bytes); }

bool KeyDecoder::holdsReportStart() const {
    std::size_t length = 0;
    // A lone ESC may be the Escape key: it starts a report only once the bracket is there.
    return reportExpected_ && bytes_.size() >= 2 && matchReport(bytes_, length) == Report::Start;
}

void KeyDecoder::dropExpectedReport() {
    std::size_t length = 0;
    if (!reportExpected_ || matchReport(bytes_, length) != Report::Whole) return;
    bytes_.erase(0, length);
    reportExpected_ = false;
}

std::optional<std::string> KeyDecoder::nextKey() {
    while (!bytes_.empty()) {
        dropExpectedReport();
        if (bytes_.empty()) break;
        Parse parse = parseFront(bytes_, false, narrow_);
        if (parse.kind == Parse::Incomplete) return std::nullopt;
        bytes_.erase(0, parse.length);
        if (parse.kind == Parse::Key) return std::move(parse.key);
    }
    return std::nullopt;
}

bool KeyDecoder::pending() const {
    return !bytes_.empty() && parseFront(bytes_, false, narrow_).kind == Parse::Incomplete;
}

std::optional<std::string> KeyDecoder::flushPending() {
    while (!bytes_.empty()) {
        dropExpectedReport();
        if (bytes_.empty()) break;
        Parse parse = parseFront(bytes_, true, narrow_);
        bytes_.erase(0, parse.length);
        if (parse.kind == Parse::Key) return std::move(parse.key);
    }
    return std::nullopt;
}

}  // namespace agendum
