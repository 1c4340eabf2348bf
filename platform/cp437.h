#pragma once
#include <array>
#include <string>

namespace agendum {

// The glyph of a CP437 code, control codes included (1 is U+263A, 240 is U+2261; 0 shows as a blank).
char32_t unicodeOf(unsigned char code);
// The CP437 code of a Unicode character, or -1 when it has none. ASCII maps to itself.
int cp437Of(char32_t character);
void appendUtf8(std::string& out, char32_t character);

// The CP437 codes in a character set of one byte per character other than UTF-8 (ISO-8859-1,
// ISO-8859-15, ASCII), as the C library's iconv converts them.
class NarrowCharacterSet {
public:
    // codeset as iconv and nl_langinfo(CODESET) name it; one that iconv does not know is ASCII.
    explicit NarrowCharacterSet(const std::string& codeset);
    // The byte that shows code: its character where the set has it, an ASCII line for a box
    // character it lacks (+, -, |, =), and ? for any other; code 0 is a blank.
    char glyph(unsigned char code) const { return glyphs_[code]; }
    // The CP437 code of a byte of the set, -1 for a character CP437 does not have.
    int codeOf(unsigned char byte) const { return codes_[byte]; }

private:
    std::array<char, 256> glyphs_{};
    std::array<short, 256> codes_{};
};

}  // namespace agendum
