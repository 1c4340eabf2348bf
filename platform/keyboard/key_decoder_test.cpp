#include "platform/keyboard/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agendum {
namespace {

std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
std::string ch(int code) { return std::string(1, static_cast<char>(code)); }

// Every key the bytes give, and with pause set those that a pause afterwards completes.
std::vector<std::string> decode(std::string_view bytes, bool pause) {
    KeyDecoder decoder;
    decoder.feed(bytes);
    std::vector<std::string> keys;
    while (std::optional<std::string> key = decoder.nextKey()) keys.push_back(*key);
    if (pause) {
        while (std::optional<std::string> key = decoder.flushPending()) {
            keys.push_back(*key);
            while (std::optional<std::string> next = decoder.nextKey()) keys.push_back(*next);
        }
    }
    return keys;
}

struct Case {
    std::string bytes;
    std::vector<std::string> keys;
};

void expectCases(const std::vector<Case>& cases, bool pause) {
    for (const Case& c : cases) {
        std::string shown;
        for (unsigned char b : c.bytes) {
            shown += (b < 32 || b >= 127) ? "<" + std::to_string(b) + ">" : std::string(1, b);
        }
        EXPECT_EQ(decode(c.bytes, pause), c.keys) << shown;
    }
}

TEST(KeyDecoder, OrdinaryKeys) {
    expectCases({
        {"a", {"a"}}, {"Z", {"Z"}}, {"\r", {"\r"}}, {" 1,", {" ", "1", ","}},
        {"\x7f", {"\b"}}, {"\b", {"\b"}},  // DEL and Ctrl-H are both Backspace
        {"\x03", {"\x03"}}, {"\t", {"\t"}},
        {std::string(1, '\0'), {ext(3)}},  // Ctrl-@
    }, false);
}

TEST(KeyDecoder, FunctionKeysInEveryForm) {
    expectCases({
        {"\x1bOP", {ext(59)}}, {"\x1bOQ", {ext(60)}}, {"\x1bOR", {ext(61)}}, {"\x1bOS", {ext(62)}},  // xterm
        {"\x1b[11~", {ext(59)}}, {"\x1b[12~", {ext(60)}}, {"\x1b[14~", {ext(62)}},                  // rxvt
        {"\x1b[[A", {ext(59)}}, {"\x1b[[C", {ext(61)}}, {"\x1b[[E", {ext(63)}},                     // Linux console
        {"\x1b[15~", {ext(63)}}, {"\x1b[17~", {ext(64)}}, {"\x1b[18~", {ext(65)}},
        {"\x1b[19~", {ext(66)}}, {"\x1b[20~", {ext(67)}}, {"\x1b[21~", {ext(68)}},
        {"\x1b[23~", {ext(133)}}, {"\x1b[24~", {ext(134)}},
    }, false);
}

TEST(KeyDecoder, CursorAndEditingKeys) {
    expectCases({
        {"\x1b[A", {ext(72)}}, {"\x1b[B", {ext(80)}}, {"\x1b[C", {ext(77)}}, {"\x1b[D", {ext(75)}},
        {"\x1bOA", {ext(72)}}, {"\x1bOD", {ext(75)}},  // application cursor mode
        {"\x1b[H", {ext(71)}}, {"\x1b[F", {ext(79)}}, {"\x1bOH", {ext(71)}}, {"\x1bOF", {ext(79)}},
        {"\x1b[1~", {ext(71)}}, {"\x1b[4~", {ext(79)}}, {"\x1b[7~", {ext(71)}}, {"\x1b[8~", {ext(79)}},
        {"\x1b[2~", {ext(82)}}, {"\x1b[3~", {ext(83)}}, {"\x1b[5~", {ext(73)}}, {"\x1b[6~", {ext(81)}},
    }, false);
}

TEST(KeyDecoder, ModifiedKeys) {
    expectCases({
        {"\x1b[1;5D", {ext(115)}}, {"\x1b[1;5C", {ext(116)}}, {"\x1b[1;3A", {ext(152)}},  // Ctrl, Alt
        {"\x1b[1;2A", {ext(72)}},                                                         // Shift: plain
        {"\x1b[1;2P", {ext(84)}}, {"\x1b[1;5P", {ext(94)}}, {"\x1b[1;3S", {ext(107)}},
        {"\x1b[15;3~", {ext(108)}}, {"\x1b[24;5~", {ext(138)}}, {"\x1b[3;5~", {ext(147)}},
        {"\x1bO5P", {ext(94)}}, {"\x1bO1;2Q", {ext(85)}},                                 // older xterms
        {"\x1b[2^", {ext(146)}}, {"\x1b[3$", {ext(83)}}, {"\x1b[a", {ext(72)}},           // rxvt
        {"\x1bOd", {ext(115)}}, {"\x1b[Z", {ext(15)}},                                     // Shift-Tab
    }, false);
}

TEST(KeyDecoder, AltWithLetterOrDigit) {
    expectCases({
        {"\x1bq", {ext(16)}}, {"\x1bQ", {ext(16)}}, {"\x1bp", {ext(25)}}, {"\x1b" "a", {ext(30)}},
        {"\x1bl", {ext(38)}}, {"\x1bz", {ext(44)}}, {"\x1bm", {ext(50)}}, {"\x1b" "1", {ext(120)}},
        {"\x1b" "0", {ext(129)}},
    }, false);
}

TEST(KeyDecoder, EscapeAloneNeedsAPause) {
    expectCases({
        {"\x1b", {}}, {"\x1b[", {}}, {"\x1b[1;5", {}}, {"\x1bO", {}}, {"\xc3", {}},
    }, false);
    expectCases({
        {"\x1b", {"\x1b"}}, {"\x1b\x1b", {"\x1b", "\x1b"}}, {"\x1b\r", {"\x1b", "\r"}},
        {"\x1bO", {ext(24)}},                  // ESC O with nothing after it was Alt-O
        {"\x1b[", {}}, {"\x1b[1;5", {}},        // a cut-off sequence leaves nothing behind
        {"\x1b[[", {}},
    }, true);
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
    expectCases({
        {"\x1b[99~x", {"x"}}, {"\x1b[24;1Rx", {"x"}}, {"\x1b[?1;2cx", {"x"}}, {"\x1b[[Zx", {"x"}},
        {"\x1bOzx", {"x"}}, {"\x1b[2Ax", {"x"}}, {"\x1b[~x", {"x"}},
        {"\x1b[1\x03", {"\x03"}},  // a control byte ends the broken sequence and is a key itself
        {"\x1b[" + std::string(40, '1') + "~x", {"x"}},
    }, true);
}

TEST(KeyDecoder, Utf8BecomesCodePage437) {
    const std::string refused = KeyDecoder::refusedKey;
    expectCases({
        {"\xc3\xa9", {ch(130)}}, {"\xc3\xbc", {ch(129)}}, {"\xc2\xa3", {ch(156)}},
        {"\xe2\x95\x90", {ch(205)}}, {"a\xc3\xa9z", {"a", ch(130), "z"}},
        {"\xe2\x82\xac", {refused}},              // the euro sign has no code page 437 character
        {"\xf0\x9f\x98\x80", {refused}},
        {"\xff", {refused}}, {"\xa9x", {refused, "x"}}, {"\xc3x", {refused, "x"}},
        {"\xc0\x80", {refused, refused}},         // an overlong form is not a character
        {"\xed\xa0\x80", {refused}},              // nor is a surrogate
        {"\xc3", {refused}},                       // cut off by the end of the input
    }, true);
}

// In a character set of one byte per character each byte from 128 on is a character of its own.
TEST(KeyDecoder, NarrowCharacterSetBecomesCodePage437) {
    const NarrowCharacterSet latin1("ISO-8859-1");
    KeyDecoder decoder;
    decoder.useCharacterSet(&latin1);
    // é, ü, £, then À and ¤ (none in code page 437), ¶ (whose code is the control 20), and an escape sequence.
    decoder.feed("\xe9\xfc\xa3z\xc0\xa4\xb6\x1b[A");
    std::vector<std::string> keys;
    while (std::optional<std::string> key = decoder.nextKey()) keys.push_back(*key);
    const std::string refused = KeyDecoder::refusedKey;
    EXPECT_EQ(keys, (std::vector<std::string>{ch(130), ch(129), ch(156), "z", refused, refused, refused, ext(72)}));
}

TEST(KeyDecoder, KeysSplitAcrossReadsAreJoined) {
    struct Split {
        std::string first, second, key;
    } splits[] = {{"\x1b", "OP", ext(59)}, {"\x1b[", "1;5D", ext(115)}, {"\x1b[1", "5~", ext(63)},
                  {"\xe2", "\x95\x90", ch(205)}, {"\x1b", "q", ext(16)}};
    for (const Split& split : splits) {
        KeyDecoder decoder;
        decoder.feed(split.first);
        EXPECT_FALSE(decoder.nextKey().has_value()) << split.key.size();
        EXPECT_TRUE(decoder.pending());
        decoder.feed(split.second);
        EXPECT_FALSE(decoder.pending());
        EXPECT_EQ(decoder.nextKey(), split.key);
        EXPECT_FALSE(decoder.nextKey().has_value());
    }
}

// A cursor-position report that a slow terminal sends late is no key, however the reads split
// it; only the one expected is dropped, and without one expected the same bytes are Ctrl-F3.
TEST(KeyDecoder, ExpectedCursorReportAcrossReads) {
    struct Case { bool expected; std::vector<std::string> reads; std::vector<std::string> keys; } cases[] = {
        {true, {"\x1b[1;", "7R", "q"}, {"q"}},
        {true, {"\x1b", "[", "24;8", "0", "Rq\x1b[1;5R"}, {"q", ext(96)}},  // the second one is a key
        {true, {"a\x1b[3;1Rb"}, {"a", "b"}},
        {false, {"\x1b[1;", "7R", "q"}, {ext(96), "q"}},
    };
    for (const Case& c : cases) {
        KeyDecoder decoder;
        decoder.expectCursorReport(c.expected);
        std::vector<std::string> keys;
        std::string shown;
        for (const std::string& read : c.reads) {
            decoder.feed(read);
            shown += testing::PrintToString(read) + " ";
            while (std::optional<std::string> key = decoder.nextKey()) keys.push_back(*key);
        }
        EXPECT_EQ(keys, c.keys) << shown;
        EXPECT_FALSE(decoder.pending()) << shown;
    }
}

TEST(KeyDecoder, HoldsTheStartOfAnExpectedReport) {
    KeyDecoder decoder;
    decoder.feed("\x1b");
    EXPECT_FALSE(decoder.holdsReportStart()) << "not expected";
    decoder.expectCursorReport(true);
    EXPECT_FALSE(decoder.holdsReportStart()) << "a lone ESC is the Escape key until more comes";
    decoder.feed("[12;");
    EXPECT_TRUE(decoder.holdsReportStart());
    EXPECT_TRUE(decoder.pending());
    // Given up on: what is held is dropped as an unfinished sequence.
    decoder.expectCursorReport(false);
    EXPECT_FALSE(decoder.holdsReportStart());
    EXPECT_EQ(decoder.flushPending(), std::nullopt);
}

// A typed glyph whose code page 437 code is a control code would act as Enter, Escape, a tab or
// the bell; it is refused like a character that has no code at all.
TEST(KeyDecoder, GlyphsOfControlCodesAreRefused) {
    const std::string refused = KeyDecoder::refusedKey;
    expectCases({
        {"a\u266Ab", {"a", refused, "b"}},  // the note, 13
        {"\u25D9", {refused}},              // 10
        {"\u2190\u2192", {refused, refused}},  // 27 and 26
        {"\u2022\u25CB", {refused, refused}},  // 7 and 9
        {"\u2302", {refused}},              // 127
        {"\u263A\u00C7", {refused, ch(128)}},  // the smiling face is 1; C cedilla is a character
    }, false);
}

}  // namespace
}  // namespace agendum
