#pragma once
#include <string>

namespace agendum {

// The glyph of a CP437 code, control codes included (1 is U+263A, 240 is U+2261; 0 shows as a blank).
char32_t unicodeOf(unsigned char code);
// The CP437 code of a Unicode character, or -1 when it has none. ASCII maps to itself.
int cp437Of(char32_t character);
void appendUtf8(std::string& out, char32_t character);

}  // namespace agendum
