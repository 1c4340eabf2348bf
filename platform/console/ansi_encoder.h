#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/console/screen.h"

namespace agendum {

// How the terminal is driven, decided once before the console is built.
struct TerminalTraits {
    // Output goes to a terminal: CR LF line ends and the bell; otherwise plain LF and no bell.
    bool terminal = false;
    // Cursor moves and colours may be sent; not to a dumb terminal, nor when TERM is unset.
    bool sequences = false;
    // SGR colours: needs sequences, and NO_COLOR unset or empty.
    bool colour = false;
    // UTF-8 glyphs; otherwise ASCII with "?" for what it lacks.
    bool utf8 = true;
};

// The environment values the traits depend on; nullptr for a variable that is not set.
struct TerminalEnvironment {
    const char* term = nullptr;
    const char* noColor = nullptr;
    const char* lcAll = nullptr;
    const char* lcCtype = nullptr;
    const char* lang = nullptr;
};

// UTF-8 unless LC_ALL, LC_CTYPE or LANG (the first one set and not empty) names another codeset.
bool localeIsUtf8(const TerminalEnvironment& environment);
TerminalTraits terminalTraits(bool outputIsTerminal, const TerminalEnvironment& environment);

// Turns the changes a Screen reports into the bytes that show them on the terminal, with no I/O
// of its own: SGR colours, UTF-8 (or ASCII) glyphs, CR LF line ends, relative cursor moves.
class AnsiEncoder : public ScreenObserver {
public:
    // screen is the model that reports here. full, when given, is called once the bytes held pass
    // a threshold, so that a long text goes out in parts; it empties them.
    AnsiEncoder(const Screen& screen, const TerminalTraits& traits, std::function<void(std::string&)> full = {});

    // The bytes not yet taken.
    std::string& bytes() { return pending_; }
    // Gives the terminal its own colours back if others were sent: done once, at the end.
    void finish();

    void cellWritten(int row, int column, unsigned char code, unsigned char attribute) override;
    void cellsWritten(int row, int column, std::string_view codes, unsigned char attribute) override;
    void lineEnded(bool scrolled) override;
    void bellRung() override;
    void cursorMoved(int row, int column) override;

private:
    void appendGlyph(unsigned char code);
    void sendColours(unsigned char attribute);
    void flushIfFull();

    const Screen& screen_;
    TerminalTraits traits_;
    std::function<void(std::string&)> full_;
    std::string pending_;
    // The attribute whose colours the terminal shows now; 7 is its own colours.
    unsigned char sentAttribute_ = 7;
    bool coloursSent_ = false;
    // The model row the terminal's cursor stands on, for relative moves.
    int terminalRow_;
};

}  // namespace agendum
