#include "platform/keyboard/line_input.h"

#include <cstddef>

#include "platform/run_error.h"
#include "platform/screen_size.h"

namespace agendum {

namespace {

constexpr std::size_t lineLimit = 255;

constexpr char enterKey = 13;
constexpr char lineFeedKey = 10;
constexpr char breakKey = 3;
constexpr char backspaceKey = 8;

// Scan codes of the editing keys, the second character of an extended key.
constexpr char homeScan = 71;
constexpr char leftScan = 75;
constexpr char rightScan = 77;
constexpr char endScan = 79;
constexpr char deleteScan = 83;

bool isSeparatorBlank(char character) { return character == ' ' || character == '\t' || character == '\n'; }

std::size_t skipBlanks(std::string_view line, std::size_t position) {
    while (position < line.size() && isSeparatorBlank(line[position])) ++position;
    return position;
}

// The prompt as a whole is not moved to the next row; its characters wrap one by one.
void writePrompt(Console& console, std::string_view prompt) {
    console.writeText(prompt);
    console.writeText("? ");
}

// The line being edited and where its characters stand on the screen. Positions are measured
// from the console's cursor, so a scroll caused by the echo moves the whole line with it. Where
// the console cannot move its cursor, the cursor stays behind the text shown, and an edit
// anywhere else shows the line again, prompt and all, on a row of its own.
class LineEditor {
public:
    LineEditor(Console& console, std::string_view prompt, std::string_view refused)
        : console_(console), prompt_(prompt), refused_(refused), movesCursor_(console.movesCursor()) {
        noteCursor();
    }

    const std::string& text() const { return text_; }

    // Returns false once Enter ends the line.
    bool handle(const std::string& key) {
        const bool goesOn = take(key);
        noteCursor();
        return goesOn;
    }

    // Puts the cursor behind the text typed so far (where a break report continues).
    void moveToEnd() { moveTo(text_.size()); }

private:
    bool take(const std::string& key) {
        if (key == continuedKey) {
            showAfterContinue();
            return true;
        }
        if (key.size() == 2 && key[0] == '\0') {
            handleExtended(key[1]);
            return true;
        }
        if (key.size() != 1) return true;
        const unsigned char code = static_cast<unsigned char>(key[0]);
        if (code == enterKey || code == lineFeedKey) {
            moveTo(text_.size());
            return false;
        }
        if (code == breakKey) throw BreakRequested{};
        if (code == backspaceKey) {
            if (position_ > 0) {
                moveTo(position_ - 1);
                erase();
            }
        } else if (code >= 32) {
            insert(key[0]);
        }
        return true;
    }

    void noteCursor() {
        leftRow_ = console_.cursorRow();
        leftColumn_ = console_.cursorColumn();
    }

    // After a stop the shell's lines have left the terminal's cursor at the start of a row. Where
    // the terminal said where it stands, the console's cursor is there now, and an empty answer
    // simply begins there; otherwise the row is the one the console has. The prompt and the answer
    // are shown again at the start of that row, the cursor back in its place.
    void showAfterContinue() {
        const bool found = console_.cursorRow() != leftRow_ || console_.cursorColumn() != leftColumn_;
        if (found && text_.empty()) return;
        if (!movesCursor_) return redrawLine(position_);
        const std::size_t target = position_;
        console_.moveCursor(console_.cursorRow(), 1);
        writePrompt(console_, prompt_);
        console_.writeText(text_);
        position_ = text_.size();
        moveTo(target);
    }

    void handleExtended(char scan) {
        switch (scan) {
        case leftScan:
            if (position_ > 0) moveTo(position_ - 1);
            break;
        case rightScan:
            if (position_ < text_.size()) moveTo(position_ + 1);
            break;
        case homeScan: moveTo(0); break;
        case endScan: moveTo(text_.size()); break;
        case deleteScan:
            if (position_ < text_.size()) erase();
            break;
        default: break;
        }
    }

    void insert(char character) {
        if (text_.size() >= lineLimit || refused_.find(character) != std::string_view::npos) {
            console_.bell();
            return;
        }
        const bool atEnd = position_ == text_.size();
        text_.insert(position_, 1, character);
        const std::size_t target = position_ + 1;
        if (!movesCursor_ && !atEnd) return redrawLine(target);
        redrawFrom(position_, 0);
        moveTo(target);
    }

    // Removes the character under the cursor and closes the gap on the screen.
    void erase() {
        text_.erase(position_, 1);
        const std::size_t target = position_;
        if (!movesCursor_) return redrawLine(target);
        redrawFrom(position_, 1);
        moveTo(target);
    }

    // Without cursor moves: the line again from the start of a row, the cursor behind it.
    void redrawLine(std::size_t target) {
        console_.writeText("\n");
        writePrompt(console_, prompt_);
        console_.writeText(text_);
        position_ = target;
    }

    // Writes the text from position to its end, then blanks over cells the text no longer uses.
    void redrawFrom(std::size_t from, int blanks) {
        for (std::size_t i = from; i < text_.size(); ++i) writeCharacter(text_[i]);
        for (int i = 0; i < blanks; ++i) writeCharacter(' ');
    }

    void writeCharacter(char character) {
        console_.writeText(std::string_view(&character, 1));
        ++position_;
    }

    // Moves the cursor to the cell of a position in the line. A position behind column 80 is
    // kept as column 81 of that row, as after writing there, so no move goes below the text.
    void moveTo(std::size_t target) {
        if (target == position_) return;
        if (!movesCursor_) {
            position_ = target;
            return;
        }
        const long offset = static_cast<long>(target) - static_cast<long>(position_);
        long cell = (console_.cursorRow() - 1L) * screenColumns + (console_.cursorColumn() - 1L) + offset;
        int row = static_cast<int>(cell / screenColumns) + 1;
        int column = static_cast<int>(cell % screenColumns) + 1;
        if (column == 1) {
            row -= 1;
            column = screenColumns + 1;
        }
        console_.moveCursor(row, column);
        position_ = target;
    }

    Console& console_;
    std::string_view prompt_;
    std::string_view refused_;
    const bool movesCursor_;
    std::string text_;
    // Characters of text_ left of the cursor.
    std::size_t position_ = 0;
    // Where the console's cursor stood when the editor last took a key (or wrote the prompt).
    int leftRow_ = 0;
    int leftColumn_ = 0;
};

// Tells the keyboard that a line is edited, for as long as it lives.
class LineEditing {
public:
    explicit LineEditing(Keyboard& keyboard) : keyboard_(keyboard) { keyboard_.setLineEditing(true); }
    ~LineEditing() { keyboard_.setLineEditing(false); }
    LineEditing(const LineEditing&) = delete;
    LineEditing& operator=(const LineEditing&) = delete;

private:
    Keyboard& keyboard_;
};

std::string editLine(Console& console, Keyboard& keyboard, std::string_view prompt, std::string_view refused) {
    LineEditor editor(console, prompt, refused);
    const LineEditing editing(keyboard);
    try {
        while (editor.handle(waitForKey(keyboard))) {
        }
    } catch (const BreakRequested&) {
        editor.moveToEnd();
        throw;
    }
    return editor.text();
}

}  // namespace

std::optional<std::string> parseLineItem(std::string_view line) {
    std::size_t position = skipBlanks(line, 0);
    std::string item;
    if (position < line.size() && line[position] == '"') {
        ++position;
        while (position < line.size() && line[position] != '"') item.push_back(line[position++]);
        if (position < line.size()) ++position;  // the closing quote
    } else {
        while (position < line.size() && line[position] != ',') item.push_back(line[position++]);
        while (!item.empty() && item.back() == ' ') item.pop_back();
    }
    position = skipBlanks(line, position);
    if (position != line.size()) return std::nullopt;
    return item;
}

std::string askLine(Console& console, Keyboard& keyboard, std::string_view prompt, std::string_view refused) {
    for (;;) {
        writePrompt(console, prompt);
        const std::string line = editLine(console, keyboard, prompt, refused);
        console.printLine("");
        if (std::optional<std::string> item = parseLineItem(line)) return *item;
        console.printLine("");
        console.printLine("Redo from start");
    }
}

}  // namespace agendum
