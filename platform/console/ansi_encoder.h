#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/screen.h"
#include "platform/cp437.h"

namespace agendum {

// The terminal's own colours, as the screen model holds them: the pair 7 on 0.
inline constexpr unsigned char ownColours = 7;

// How the terminal is driven, decided once before the console is built.
struct TerminalTraits {
    // Output goes to a terminal: CR LF line ends and the bell; otherwise plain LF and no bell.
    bool terminal = false;
    // Cursor moves and colours may be sent; not to a dumb terminal, nor when TERM is unset.
    bool sequences = false;
    // SGR colours: needs sequences, and NO_COLOR unset or empty.
    bool colour = false;
    // UTF-8 glyphs; otherwise the characters of codeset (ASCII lines for the box characters it lacks).
    bool utf8 = true;
    // A terminal of exactly 25 rows, with sequences: printing scrolls rows 1 to 24 only, so row 25
    // stays as the model's. On other heights the lines simply stream on.
    bool scrollRegion = false;
    // Without utf8: the locale's character set, as iconv names it ("" or unknown: ASCII).
    std::string codeset = {};
};

// The environment values the traits depend on; nullptr for a variable that is not set.
struct TerminalEnvironment {
    const char* term = nullptr;
    const char* noColor = nullptr;
    const char* lcAll = nullptr;
    const char* lcCtype = nullptr;
    const char* lang = nullptr;
    // The character set of that locale as the C library reports it; nullptr where it is not installed.
    const char* codeset = nullptr;
};

// UTF-8 unless LC_ALL, LC_CTYPE or LANG (the first one set and not empty) names another codeset.
bool localeIsUtf8(const TerminalEnvironment& environment);
// rows is the terminal's height, 0 when unknown.
TerminalTraits terminalTraits(bool outputIsTerminal, int rows, const TerminalEnvironment& environment);
// Whether terminalTraits looks at environment.codeset: only where the locale's name names no
// codeset (C and POSIX aside) or one other than UTF-8, so that the usual start need not ask the
// C library, which reads the locale's files to say.
bool localeCodesetMatters(const TerminalEnvironment& environment);

// Turns the changes a Screen reports into the bytes that show them on the terminal, with no I/O
// of its own: SGR colours, UTF-8 (or ASCII) glyphs, CR LF line ends, relative cursor moves.
class AnsiEncoder : public ScreenObserver {
public:
    // screen is the model that reports here. full, when given, is handed the bytes held once they
    // pass a threshold, so that a long text goes out in parts; they are dropped after it returns.
    AnsiEncoder(const Screen& screen, const TerminalTraits& traits, std::function<void(std::string_view)> full = {});

    // What sets the scroll region and takes it off again, keeping the cursor where it is.
    static constexpr std::string_view scrollRegionOn = "\x1b" "7\x1b[1;24r\x1b" "8";
    static constexpr std::string_view scrollRegionOff = "\x1b" "7\x1b[r\x1b" "8";
    // With the region set, brings a cursor on row 25 up to row 24 with the region moved up by a
    // row, as the start does from there; on rows 2 to 24 the cursor ends where it was (up one,
    // then the index down one, which scrolls nothing above the region's bottom).
    static constexpr std::string_view intoTextArea = "\x1b[1A\x1b" "D";

    const TerminalTraits& traits() const { return traits_; }
    // The character set shown in, nullptr for UTF-8.
    const NarrowCharacterSet* characterSet() const { return narrow_ ? &*narrow_ : nullptr; }
    // The bytes not yet taken, and dropping them once taken.
    std::string_view bytes() const { return {pending_.get(), used_}; }
    void clear() { used_ = 0; }
    // Prepares the terminal, once, before anything else: the scroll region, and when the cursor
    // stood on row 25 the move up of rows 1 to 24 that the model makes before printing there.
    void start(bool fromBottomRow);
    // Gives the terminal its own colours back if others were sent, and takes the scroll region
    // off: done once, at the end.
    void finish();

    void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override;
    void cellsWritten(int row, int column, std::string_view codes, unsigned char attribute) override;
    void plainCellsWritten(int row, int column, std::string_view codes, unsigned char attribute) override;
    void lineEnded(bool scrolled) override;
    void plainCellsThenLineEnd(int row, int column, std::string_view codes, unsigned char attribute) override;
    void bellRung() override;
    void cursorMoved(int row, int column) override;
    // The terminal's cursor stands on that model row (as it answered), whatever was sent before.
    void terminalRowIs(int row) { terminalRow_ = row; }

private:
    // Room for size more bytes behind the pending ones, counted among them.
    char* extend(std::size_t size) {
        if (capacity_ - used_ < size) grow(size);
        char* const at = pending_.get() + used_;
        used_ += size;
        return at;
    }
    void grow(std::size_t size);
    void append(std::string_view text);
    void appendGlyph(unsigned char code);
    void sendColours(unsigned char attribute);
    void flushIfFull();
    // The codes and the line end, with room for them made.
    [[gnu::always_inline]] inline void appendRowAndLineEnd(std::string_view codes);
    // plainCellsThenLineEnd where colours are sent first or the buffer grows: out of line, so
    // that the usual row calls nothing.
    [[gnu::noinline]] void coloursOrRoomThenRow(std::string_view codes, unsigned char attribute);
    // Hands the held bytes to full_, where there is one: out of line, so that the usual change
    // pays for a comparison only.
    [[gnu::noinline]] void handOut();

    const Screen& screen_;
    TerminalTraits traits_;
    std::optional<NarrowCharacterSet> narrow_;
    std::function<void(std::string_view)> full_;
    // A buffer of its own, not a std::string: the usual run of cells is one copy into it.
    std::unique_ptr<char[]> pending_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    // The attribute whose colours the terminal shows now; 7 is its own colours.
    unsigned char sentAttribute_ = 7;
    bool coloursSent_ = false;
    // The line end the terminal is sent (CR LF, or LF alone), in the first lineEndSize_ bytes.
    std::array<char, 2> lineEndBytes_ = {'\r', '\n'};
    std::size_t lineEndSize_ = 2;
    // The model row the terminal's cursor stands on, for relative moves.
    int terminalRow_;
};

}  // namespace agendum
