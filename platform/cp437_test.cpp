#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace agendum {
namespace {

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

TEST(Cp437, EveryCodeButZeroComesBack) {
    for (int code = 1; code < 256; ++code) {
        EXPECT_EQ(cp437Of(unicodeOf(static_cast<unsigned char>(code))), code) << code;
    }
}

TEST(Cp437, ReverseLookup) {
    struct Case { char32_t character; int code; } cases[] = {
        {U'\r', 13}, {U'\x1b', 27}, {U'~', 126}, {U'\x7f', 127}, {U'\u00E9', 130}, {U'\u20AC', -1}, {U'\u00C0', -1},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437Of(c.character), c.code) << int(c.character);
}

TEST(Cp437, Utf8) {
    struct Case { char32_t character; std::string bytes; } cases[] = {
        {U'A', "A"}, {U'\u00E9', "\xC3\xA9"}, {U'\u2550', "\xE2\x95\x90"}, {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"},  // no surrogate ever goes out
    };
    for (const Case& c : cases) {
        std::string out = "<";
        appendUtf8(out, c.character);
        EXPECT_EQ(out, "<" + c.bytes) << int(c.character);
    }
}

}  // namespace
}  // namespace agendum
