// The line input on arbitrary key streams: askLine returns the item of the first line the parser
// takes, edited as the keys say, and the parser never takes a refused form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/keyboard/line_input.h"
#include "platform/console/memory_console.h"
#include "platform/run_error.h"
#include "platform/keyboard/scripted_keyboard.h"

using namespace agendum;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::size_t skipBlanks(std::string_view text, std::size_t from) {
    while (from < text.size() && isBlank(text[from])) ++from;
    return from;
}

bool allBlank(std::string_view text) { return skipBlanks(text, 0) == text.size(); }

// A taken line is blanks, then "item" (the closing quote may be missing) and blanks, or an item
// with no comma and trailing spaces; a refused line has an unquoted comma or text after the quote.
void checkParse(std::string_view line) {
    const std::optional<std::string> item = parseLineItem(line);
    const std::string_view rest = line.substr(skipBlanks(line, 0));
    if (!rest.empty() && rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        const bool refused = close != std::string_view::npos && !allBlank(rest.substr(close + 1));
        fuzzCheck(item.has_value() == !refused, "a quoted item is refused only for text after its quote");
        if (item) {
            fuzzCheck(item->find('"') == std::string::npos, "a quoted item holds no quote");
            fuzzCheck(rest.substr(1, item->size()) == *item, "a quoted item is the text between the quotes");
            fuzzCheck(close == std::string_view::npos ? item->size() == rest.size() - 1 : item->size() == close - 1,
                      "a quoted item runs up to its closing quote");
        }
        return;
    }
    const bool refused = rest.find(',') != std::string_view::npos;
    fuzzCheck(item.has_value() == !refused, "an unquoted item is refused only for a comma");
    if (!item) return;
    fuzzCheck(rest.starts_with(*item), "an unquoted item is the line without its blanks");
    fuzzCheck(item->empty() || item->back() != ' ', "an unquoted item has no trailing space");
    fuzzCheck(rest.substr(item->size()).find_first_not_of(' ') == std::string_view::npos,
              "only spaces follow an unquoted item");
}

// The editor as the keys describe it: a 255-character line, a cursor, and the bell at the limit.
struct EditedLine {
    std::string text;
    std::size_t cursor = 0;
    int bells = 0;

    // False once the key ends the line.
    bool apply(const std::string& key) {
        if (key.size() == 2) {
            switch (key[1]) {
            case 75: cursor -= cursor > 0; break;                       // Left
            case 77: cursor += cursor < text.size(); break;             // Right
            case 71: cursor = 0; break;                                 // Home
            case 79: cursor = text.size(); break;                       // End
            case 83: if (cursor < text.size()) text.erase(cursor, 1); break;  // Delete
            default: break;
            }
            return true;
        }
        const unsigned char code = static_cast<unsigned char>(key[0]);
        if (code == 13 || code == 10) return false;
        if (code == 8) {
            if (cursor > 0) text.erase(--cursor, 1);
        } else if (code >= 32) {
            if (text.size() >= 255) {
                ++bells;
            } else {
                text.insert(cursor++, 1, key[0]);
            }
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Byte 0 is the row the prompt starts on, byte 1 the prompt's length; then the prompt and
    // the keys: a 0 byte makes the byte after it the scan code of an extended key.
    const int startRow = 1 + data[0] % 25;
    const std::size_t promptLength = std::min<std::size_t>(data[1] % 100, size - 2);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A prompt is printable text; a control character in it would ring or move on its own.
    std::string prompt(input.substr(2, promptLength));
    for (char& c : prompt)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    const std::string_view keyBytes = input.substr(2 + promptLength);
    checkParse(keyBytes);

    ScriptedKeyboard keyboard;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < keyBytes.size(); ++i) {
        if (keyBytes[i] == '\0' && i + 1 < keyBytes.size()) {
            keys.push_back(std::string{'\0', keyBytes[++i]});
        } else {
            keys.emplace_back(1, keyBytes[i]);
        }
    }
    for (const std::string& key : keys) keyboard.key(key);

    // What askLine should do with these keys: return an item, stop at Ctrl-C, or run out.
    enum class Outcome { Item, Break, Exhausted } expected = Outcome::Exhausted;
    std::string expectedItem;
    EditedLine line;
    int bells = 0;
    for (const std::string& key : keys) {
        if (key == "\x03") {
            expected = Outcome::Break;
            break;
        }
        if (line.apply(key)) continue;
        checkParse(line.text);
        if (std::optional<std::string> item = parseLineItem(line.text)) {
            expected = Outcome::Item;
            expectedItem = *item;
            break;
        }
        bells += line.bells;
        line = EditedLine{};
    }
    bells += line.bells;

    MemoryConsole console(startRow);
    Outcome outcome = Outcome::Item;
    std::string item;
    try {
        item = askLine(console, keyboard, prompt);
    } catch (const BreakRequested&) {
        outcome = Outcome::Break;
    } catch (const ScriptExhausted&) {
        outcome = Outcome::Exhausted;
    }
    fuzzCheck(outcome == expected, "askLine ends as its keys say");
    if (outcome == Outcome::Item) fuzzCheck(item == expectedItem, "askLine returns the item of the edited line");
    fuzzCheck(console.bells() == bells, "the bell rings for each character past the limit");
    fuzzCheck(console.cursorRow() >= 1 && console.cursorRow() <= 25 && console.cursorColumn() >= 1 &&
                  console.cursorColumn() <= 81,
              "the cursor stays on the screen");
    return 0;
}
