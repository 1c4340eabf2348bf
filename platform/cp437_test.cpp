/*
 * Checks the CP437 conversions in both directions, the one-byte character sets and the UTF-8
 * encoder. The glyph table is compared with sources outside the code under test, then used for a
 * round trip through the reverse lookup. Several expectations depend on the C library's iconv:
 * without its CP437 the full comparison is skipped, while the narrow set cases need its ISO-8859
 * converters.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace agendum {
namespace {

// Samples from each part of the table, with both ends, 0 and 255, among them. The control codes 7,
// 9, 10, 13 and 27 must give pictures, not the control characters themselves.
TEST(Cp437, Glyphs) {
    struct Case { unsigned char code; char32_t glyph; } cases[] = {
        {0, U' '}, {1, U'\u263A'}, {7, U'\u2022'}, {9, U'\u25CB'}, {10, U'\u25D9'}, {13, U'\u266A'},
        {27, U'\u2190'}, {'A', U'A'}, {127, U'\u2302'}, {128, U'\u00C7'}, {186, U'\u2551'},
        {187, U'\u2557'}, {188, U'\u255D'}, {200, U'\u255A'}, {201, U'\u2554'}, {205, U'\u2550'},
        {225, U'\u00DF'}, {240, U'\u2261'}, {255, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicodeOf(c.code), c.glyph) << int(c.code);
    }
}

// Every code against tables made elsewhere: the C library's own CP437 for the printable codes, and
// the standard glyphs of the control codes (the program shows code 0 as a blank).
TEST(Cp437, EveryCodeAgainstTheStandardTables) {
    // Indexes 0 to 31 are the codes themselves; index 32 stands for code 127, so the blank at code
    // 32 is left to the iconv comparison.
    constexpr char32_t controlGlyphs[33] = {
        U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022', U'\u25D8',
        U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C', U'\u25BA', U'\u25C4',
        U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192',
        U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC', U'\u2302',  // the last one is 127
    };
    for (int code = 0; code < 32; ++code)
        EXPECT_EQ(unicodeOf(static_cast<unsigned char>(code)), controlGlyphs[code]) << code;
    EXPECT_EQ(unicodeOf(127), controlGlyphs[32]);

    // Naming the byte order keeps a byte order mark out of the result, so each code gives exactly
    // 4 bytes, lowest first.
    const iconv_t toUnicode = iconv_open("UTF-32LE", "CP437");
    if (toUnicode == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the C library's iconv has no CP437 (its gconv modules are missing)";
    for (int code = 32; code < 256; ++code) {
        // Compared with controlGlyphs above, since this code is shown as a picture too.
        if (code == 127) continue;
        char byte = static_cast<char>(code);
        unsigned char out[4] = {};
        char* in = &byte;
        char* to = reinterpret_cast<char*>(out);
        // Set anew for each code, because iconv moves the pointers and counts down both sizes.
        std::size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(toUnicode, &in, &inLeft, &to, &outLeft), static_cast<std::size_t>(-1)) << code;
        // The top byte is widened before its shift, as 24 places could overflow the int it would
        // otherwise be promoted to.
        const char32_t expected = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
        EXPECT_EQ(unicodeOf(static_cast<unsigned char>(code)), expected) << code;
    }
    iconv_close(toUnicode);
}

// Code 0 is left out because its glyph is a blank, which comes back as 32. The round trip also
// shows that no glyph past ASCII is in the table twice: the search would answer the lower code for
// the higher one.
TEST(Cp437, EveryCodeButZeroComesBack) {
    for (int code = 1; code < 256; ++code) {
        EXPECT_EQ(cp437Of(unicodeOf(static_cast<unsigned char>(code))), code) << code;
    }
}

// Control characters come back by number, not by picture, so U+007F gives 127 just as U+2302 does.
// The euro sign and U+00C0 have no place in CP437 and give -1.
TEST(Cp437, ReverseLookup) {
    struct Case { char32_t character; int code; } cases[] = {
        {U'\r', 13}, {U'\x1b', 27}, {U'~', 126}, {U'\x7f', 127}, {U'\u00E9', 130}, {U'\u20AC', -1}, {U'\u00C0', -1},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437Of(c.character), c.code) << int(c.character);
}

// Shown in a character set of one byte per character: what the set has as itself, the box lines
// it lacks in ASCII, anything else as ?; and each byte typed back as its code.
TEST(NarrowCharacterSet, ShownAndTyped) {
    // The same code can differ by set: 0xAB, the half sign, is byte 0xBD in ISO-8859-1 but ? in
    // ISO-8859-15. The unknown codeset exercises the fallbacks with no conversion open.
    struct Case {
        const char* codeset;
        unsigned char code;
        char shown;
    } shown[] = {
        {"ISO-8859-1", 0x82, '\xE9'},   {"ISO-8859-1", 0x9C, '\xA3'},  {"ISO-8859-1", 0xE1, '\xDF'},  // é £ ß
        {"ISO-8859-1", 0x81, '\xFC'},   {"ISO-8859-1", 0xAB, '\xBD'},  {"ISO-8859-1", 0x14, '\xB6'},  // ü ½ ¶
        {"ISO-8859-15", 0xAB, '?'},     {"ISO-8859-15", 0x82, '\xE9'},                                // no ½ in it
        {"ISO-8859-1", 201, '+'},       {"ISO-8859-1", 205, '='},      {"ISO-8859-1", 186, '|'},
        {"ISO-8859-1", 196, '-'},       {"ISO-8859-1", 179, '|'},      {"ISO-8859-1", 197, '+'},
        {"ISO-8859-1", 176, '?'},       {"ISO-8859-1", 0x01, '?'},     {"ISO-8859-1", 0, ' '},    // ░ ☺
        {"ISO-8859-1", 'A', 'A'},       {"ISO-8859-1", 240, '?'},      {"ISO-8859-1", 127, '?'},  // ≡ ⌂
        {"ANSI_X3.4-1968", 0x82, '?'},  {"ANSI_X3.4-1968", 187, '+'},  {"ANSI_X3.4-1968", '~', '~'},
        {"no such codeset", 0x82, '?'}, {"no such codeset", 205, '='},
    };
    for (const Case& c : shown)
        EXPECT_EQ(NarrowCharacterSet(c.codeset).glyph(c.code), c.shown) << c.codeset << " " << int(c.code);

    // There are two ways to -1: byte 0xC0 of ISO-8859-1 is a character that CP437 lacks, while
    // 0xE9 is no character at all in ASCII, so its conversion already fails.
    struct Typed {
        const char* codeset;
        unsigned char byte;
        int code;
    } typed[] = {
        {"ISO-8859-1", 0xE9, 0x82},  {"ISO-8859-1", 0xDF, 0xE1},   {"ISO-8859-1", 0xBD, 0xAB},
        {"ISO-8859-1", 0xC0, -1},    {"ISO-8859-1", 'x', 'x'},     {"ISO-8859-15", 0xA4, -1},  // À, €
        {"ISO-8859-15", 0xE9, 0x82}, {"ANSI_X3.4-1968", 0xE9, -1},
    };
    for (const Typed& c : typed)
        EXPECT_EQ(NarrowCharacterSet(c.codeset).codeOf(c.byte), c.code) << c.codeset << " " << int(c.byte);
}

// One character for each encoded length from 1 to 4 bytes, then a surrogate, which must become
// U+FFFD.
TEST(Cp437, Utf8) {
    struct Case { char32_t character; std::string bytes; } cases[] = {
        {U'A', "A"}, {U'\u00E9', "\xC3\xA9"}, {U'\u2550', "\xE2\x95\x90"}, {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"},  // no surrogate ever goes out
    };
    for (const Case& c : cases) {
        // The text already in out shows that the function appends and does not overwrite.
        std::string out = "<";
        appendUtf8(out, c.character);
        EXPECT_EQ(out, "<" + c.bytes) << int(c.character);
    }
}

}  // namespace
}  // namespace agendum
