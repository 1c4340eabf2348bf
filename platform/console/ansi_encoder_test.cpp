#include "platform/console/ansi_encoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/screen.h"

namespace agendum {
namespace {

const TerminalTraits fullTerminal{true, true, true, true};
const TerminalTraits noColour{true, true, false, true};
const TerminalTraits asciiOnly{true, true, true, false};
const TerminalTraits latin1{true, true, true, false, false, "ISO-8859-1"};
const TerminalTraits dumbTerminal{true, false, false, true};
const TerminalTraits notATerminal{false, false, false, true};

// The bytes the encoder makes of what act does to a screen starting on row 3, column 1.
std::string encoded(const TerminalTraits& traits, const std::function<void(Screen&)>& act) {
    Screen screen(3, 1, 7);
    AnsiEncoder encoder(screen, traits);
    screen.setObserver(&encoder);
    act(screen);
    encoder.finish();
    return std::string(encoder.bytes());
}

TEST(AnsiEncoder, BytesForEachChange) {
    struct Case { const char* what; TerminalTraits traits; std::function<void(Screen&)> act; std::string bytes;
    } cases[] = {
        {"glyphs", fullTerminal, [](Screen& s) { s.printText("A\x01\xcd\xf0"); }, "A\u263A\u2550\u2261"},
        {"line end and bell", fullTerminal,
         [](Screen& s) {
             s.printLine("a");
             s.bell();
             s.printText("b\a");
         },
         "a\r\n\ab\a"},
        {"colours once per change, reset at the end", fullTerminal,
         [](Screen& s) {
             s.setColours(14, 1);
             s.printText("ab");
             s.printText("c");
         },
         "\x1b[0;93;44mabc\x1b[0m"},
        {"own colours are SGR 0", fullTerminal,
         [](Screen& s) {
             s.setColours(1, 0);
             s.printText("x");
             s.setColours(7, 0);
             s.printText("y");
         },
         "\x1b[0;34;40mx\x1b[0my\x1b[0m"},
        {"blink", fullTerminal,
         [](Screen& s) {
             s.setColours(23, 0);
             s.printText("x");
             s.setColours(20, 6);
             s.printText("y");
         },
         "\x1b[0;5mx\x1b[0;31;43;5my\x1b[0m"},
        {"a line end takes the current colours", fullTerminal,
         [](Screen& s) {
             s.setColours(2, 4);
             s.printText("x");
             s.setColours(7, 0);
             s.printLine("");
         },
         "\x1b[0;32;41mx\x1b[0m\r\n\x1b[0m"},
        {"relative moves", fullTerminal,
         [](Screen& s) {
             s.printText("abc");
             s.moveCursor(s.cursorRow(), 2);
             s.printLine("X");
             s.moveCursor(s.cursorRow() - 1, 81);
         },
         "abc\x1b[2GX\r\n\x1b[1A\x1b[80G"},
        {"tab blanks", fullTerminal,
         [](Screen& s) {
             s.printText("a");
             s.tabTo(5);
             s.printText("b");
         },
         "a   b"},
        {"no colour", noColour,
         [](Screen& s) {
             s.setColours(14, 1);
             s.printText("ab");
         },
         "ab"},
        {"ASCII: box lines drawn with it", asciiOnly,
         [](Screen& s) {
             s.printText("A\x82\xcd\xba\xc9~");
             s.printText(std::string(1, '\0'));
         },
         "A?=|+~ "},
        {"Latin-1: what it has as itself", latin1, [](Screen& s) { s.printText("\x82\x9c\xe1\xcd\xb0\xf0"); },
         "\xe9\xa3\xdf=??"},
        {"dumb terminal: no sequence at all", dumbTerminal,
         [](Screen& s) {
             s.setColours(14, 1);
             s.printText("a\xcd");
             s.moveCursor(3, 1);
             s.printLine("b\a");
         },
         "a\u2550b\a\r\n"},
        {"not a terminal: LF, no bell", notATerminal,
         [](Screen& s) {
             s.setColours(14, 1);
             s.printText("a\xcd");
             s.bell();
             s.moveCursor(1, 1);
             s.printLine("\ab");
             s.tabTo(3);
             s.printText("c");
         },
         "a\u2550b\n  c"},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.traits, c.act), c.bytes) << c.what;
}

// On a 25-row terminal rows 1 to 24 scroll and row 25 stays: the region is set first, with the
// cursor kept where it stood, and taken off at the end; other terminals get neither.
TEST(AnsiEncoder, ScrollRegionOnlyOnA25RowTerminal) {
    const TerminalTraits region{true, true, true, true, true};
    const std::string on = "\x1b" "7\x1b[1;24r\x1b" "8", off = "\x1b" "7\x1b[r\x1b" "8";
    struct Case { TerminalTraits traits; bool fromBottomRow; std::string bytes; } cases[] = {
        {region, false, on + "x\x1b[0;93;44my\x1b[0m" + off},
        // From row 25: up to row 24, and an index there moves rows 1 to 24 up, as the model does.
        {region, true, on + "\x1b[1A\x1b" "Dx\x1b[0;93;44my\x1b[0m" + off},
        {fullTerminal, true, "x\x1b[0;93;44my\x1b[0m"},
    };
    for (const Case& c : cases) {
        Screen screen(c.fromBottomRow ? 25 : 3, 1, 7);
        AnsiEncoder encoder(screen, c.traits);
        screen.setObserver(&encoder);
        encoder.start(c.fromBottomRow);
        screen.printText("x");
        screen.setColours(14, 1);
        screen.printText("y");
        encoder.finish();
        EXPECT_EQ(encoder.bytes(), c.bytes) << testing::PrintToString(c.bytes);
    }
}

// Long output goes out in parts as it is made, and nothing is lost or repeated between them. No
// part is larger than a pipe holds (64 KiB), so that a pipe kept empty takes each one at once;
// rows of three-byte glyphs are the largest a row makes.
TEST(AnsiEncoder, HandsOutLongOutputInParts) {
    Screen screen(1, 1, 7);
    std::string sent;
    std::vector<std::size_t> parts;
    AnsiEncoder encoder(screen, fullTerminal, [&](std::string_view bytes) {
        sent += bytes;
        parts.push_back(bytes.size());
    });
    screen.setObserver(&encoder);
    const std::string row(70, 'r'), boxRow(80, '\xcd');
    for (int i = 0; i < 3000; ++i) screen.printLine(row);
    for (int i = 0; i < 1000; ++i) screen.printText(boxRow);
    sent += encoder.bytes();
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += row + "\r\n";
    std::string boxGlyphs;
    for (int i = 0; i < 80; ++i) boxGlyphs += "\u2550";
    // A full row's text ends it: each row after the first starts with a line end.
    expected += boxGlyphs;
    for (int i = 1; i < 1000; ++i) expected += "\r\n" + boxGlyphs;
    EXPECT_GT(parts.size(), 5u);
    for (std::size_t size : parts) EXPECT_LE(size, std::size_t{1} << 16);
    EXPECT_TRUE(sent == expected);
}

// Without a taker the bytes are held, however many: the buffer grows and keeps what it holds.
TEST(AnsiEncoder, HoldsLongOutputWithoutATaker) {
    Screen screen(1, 1, 7);
    AnsiEncoder encoder(screen, notATerminal);
    screen.setObserver(&encoder);
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string number = std::to_string(i);
        const std::string_view texts[] = {number, "a reminder of the day"};
        const float tabs[] = {13};
        screen.printColumns(texts, tabs, true);
        expected += number + std::string(12 - number.size(), ' ') + "a reminder of the day\n";
    }
    EXPECT_GT(expected.size(), std::size_t{1} << 17);
    EXPECT_TRUE(encoder.bytes() == expected);
}

// A line printed in one call makes the bytes of the same calls one by one, with its colours and
// line ends, whatever the terminal.
TEST(AnsiEncoder, PrintColumnsAsTheCallsOneByOne) {
    const std::string m68(68, 'e'), m90(90, 'v');
    const std::vector<std::vector<std::string_view>> lines = {
        {"DAILY", "Pay the rent"}, {"", ""}, {"DAILY", m68}, {"DAILY", m90, "D", "DM"}, {"\xcd\x01", "x"},
        {"a\tb", "c"}, {"12-25", "Holiday", "Y", "12-20"},
    };
    const std::vector<float> tabs = {13, 40, 44, 79};
    const auto print = [&](Screen& screen, bool oneByOne) {
        for (std::size_t n = 0; n < lines.size(); ++n) {
            // The colours change before some lines and not before others.
            screen.setColours(n % 3 == 0 ? 14 : 7, static_cast<float>(n % 2));
            if (!oneByOne) {
                screen.printColumns(lines[n], tabs, true);
                continue;
            }
            for (std::size_t i = 0; i < lines[n].size(); ++i) {
                screen.printText(lines[n][i]);
                screen.tabTo(tabs[i]);
            }
            screen.printLine("");
        }
    };
    const TerminalTraits region{true, true, true, true, true};
    for (const TerminalTraits& traits : {fullTerminal, noColour, asciiOnly, dumbTerminal, notATerminal, region}) {
        EXPECT_EQ(encoded(traits, [&](Screen& s) { print(s, false); }),
                  encoded(traits, [&](Screen& s) { print(s, true); }))
            << traits.terminal << traits.sequences << traits.colour << traits.utf8;
    }
}

// A run is checked for plain ASCII in blocks: a glyph that needs encoding anywhere in a run of
// any length that fits a row, in a block or in the bytes after the last, must come out as it
// does alone.
TEST(AnsiEncoder, RunWithAGlyphAnywhere) {
    const auto alone = [](char c) { return encoded(fullTerminal, [&](Screen& s) { s.printText(std::string(1, c)); }); };
    const std::string plain = alone('a');
    for (const char odd : {'\x7f', '\x01', '\xcd', '\x80', '\xff'}) {
        const std::string glyph = alone(odd);
        for (std::size_t length = 1; length <= static_cast<std::size_t>(Screen::columns); ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string run(length, 'a');
                run[at] = odd;
                std::string expected;
                for (std::size_t i = 0; i < length; ++i) expected += i == at ? glyph : plain;
                ASSERT_EQ(encoded(fullTerminal, [&](Screen& s) { s.printText(run); }), expected) << length << " " << at;
            }
        }
    }
}

// A line of any length that fits a row, plain or with a glyph, alone or behind a when, in one
// call makes the bytes of the calls one by one, whatever the terminal: the run and its line end
// are copied by blocks of the run's length. The text differs from one encoding to the next, so
// that a byte left out of a copy cannot come out right by what an earlier one left behind.
TEST(AnsiEncoder, LinesOfEveryLengthAsTheCallsOneByOne) {
    const std::vector<float> tabs = {13};
    const TerminalTraits region{true, true, true, true, true};
    const TerminalTraits everyTerminal[] = {fullTerminal, noColour, asciiOnly, notATerminal, region};
    unsigned shift = 0;
    for (std::size_t length = 0; length <= static_cast<std::size_t>(Screen::columns); ++length) {
        for (const char odd : {'\0', '\xcd'}) {
            for (const bool behindWhen : {false, true}) {
                for (const TerminalTraits& traits : everyTerminal) {
                    std::string text;
                    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('!' + (i + ++shift) % 90);
                    if (odd != '\0' && length > 0) text[length / 2] = odd;
                    std::vector<std::string_view> line = {text};
                    if (behindWhen) line.insert(line.begin(), "DAILY");
                    const auto print = [&](Screen& screen, bool oneByOne) {
                        screen.setColours(14, 1);
                        if (!oneByOne) return screen.printColumns(line, tabs, true);
                        for (std::size_t i = 0; i < line.size(); ++i) {
                            screen.printText(line[i]);
                            if (i < tabs.size()) screen.tabTo(tabs[i]);
                        }
                        screen.printLine("");
                    };
                    // In this order: the gathered bytes land where the last encoding's were.
                    const std::string gathered = encoded(traits, [&](Screen& s) { print(s, false); });
                    const std::string oneByOne = encoded(traits, [&](Screen& s) { print(s, true); });
                    ASSERT_EQ(gathered, oneByOne)
                        << length << (behindWhen ? " behind a when " : " alone ") << int{odd} << " " << traits.terminal
                        << traits.colour << traits.utf8 << traits.scrollRegion;
                }
            }
        }
    }
}

TEST(TerminalTraits, FromTheEnvironment) {
    struct Case { bool outputIsTerminal; int rows; TerminalEnvironment environment; TerminalTraits traits;
    } cases[] = {
        {true, 40, {"xterm-256color"}, {true, true, true, true, false}},
        {true, 25, {"xterm-256color"}, {true, true, true, true, true}},  // exactly 25 rows: row 25 kept
        {true, 24, {"xterm-256color"}, {true, true, true, true, false}},
        {true, 25, {"dumb"}, {true, false, false, true, false}},   // no escape sequence at all
        {true, 25, {nullptr}, {true, false, false, true, false}},  // TERM unset
        {true, 25, {""}, {true, false, false, true, false}},
        {true, 40, {"xterm", "1"}, {true, true, false, true, false}},  // NO_COLOR
        {true, 40, {"xterm", ""}, {true, true, true, true, false}},    // empty NO_COLOR counts as unset
        {false, 0, {"xterm"}, {false, false, false, true, false}},
        // The codeset as the C library reports it for the locale, else as the locale's name gives it.
        {true,
         0,
         {"linux", nullptr, nullptr, nullptr, "en_US.ISO-8859-1"},
         {true, true, true, false, false, "ISO-8859-1"}},
        {true,
         0,
         {"linux", nullptr, nullptr, "en_US.iso885915", nullptr, "ISO-8859-15"},
         {true, true, true, false, false, "ISO-8859-15"}},
        {true, 0, {"linux", nullptr, nullptr, "en_US.UTF-8", nullptr, "UTF-8"}, {true, true, true, true, false}},
        // A locale that names no codeset has the C library's all the same; C and POSIX stay UTF-8.
        {true,
         0,
         {"linux", nullptr, nullptr, nullptr, "en_US", "ISO-8859-1"},
         {true, true, true, false, false, "ISO-8859-1"}},
        {true,
         0,
         {"linux", nullptr, "de_DE@euro", nullptr, nullptr, "ISO-8859-15"},
         {true, true, true, false, false, "ISO-8859-15"}},
        {true, 0, {"linux", nullptr, nullptr, nullptr, "en_US", "UTF-8"}, {true, true, true, true, false}},
        {true, 0, {"linux", nullptr, nullptr, nullptr, "C", "ANSI_X3.4-1968"}, {true, true, true, true, false}},
        {true, 0, {"linux", nullptr, "POSIX", nullptr, nullptr, "ANSI_X3.4-1968"}, {true, true, true, true, false}},
        {true, 0, {"linux", nullptr, nullptr, nullptr, nullptr, "ANSI_X3.4-1968"}, {true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        const TerminalTraits traits = terminalTraits(c.outputIsTerminal, c.rows, c.environment);
        const std::string what = std::string(c.environment.term ? c.environment.term : "(unset)") + ", " +
                                 std::to_string(c.rows) + " rows, codeset " +
                                 (c.environment.codeset ? c.environment.codeset : "-");
        EXPECT_EQ(traits.terminal, c.traits.terminal) << what;
        EXPECT_EQ(traits.sequences, c.traits.sequences) << what;
        EXPECT_EQ(traits.colour, c.traits.colour) << what;
        EXPECT_EQ(traits.utf8, c.traits.utf8) << what;
        EXPECT_EQ(traits.scrollRegion, c.traits.scrollRegion) << what;
        EXPECT_EQ(traits.codeset, c.traits.codeset) << what;
        // Where the C library's codeset is said not to matter, no codeset changes the traits.
        if (localeCodesetMatters(c.environment)) continue;
        for (const char* codeset : {static_cast<const char*>(nullptr), "ISO-8859-2", "UTF-8"}) {
            TerminalEnvironment other = c.environment;
            other.codeset = codeset;
            const TerminalTraits otherTraits = terminalTraits(c.outputIsTerminal, c.rows, other);
            EXPECT_EQ(otherTraits.utf8, traits.utf8) << what << " against " << (codeset ? codeset : "-");
            EXPECT_EQ(otherTraits.codeset, traits.codeset) << what << " against " << (codeset ? codeset : "-");
        }
    }
}

TEST(TerminalTraits, LocaleCodeset) {
    struct Case { const char *lcAll, *lcCtype, *lang; bool utf8; } cases[] = {
        {nullptr, nullptr, nullptr, true},                   // nothing said: UTF-8
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "de_DE.utf8@euro", true},
        {"C", nullptr, "en_US.ISO-8859-1", true},            // the first one set decides; C names no codeset
        {"", "ja_JP.eucJP", "en_US.UTF-8", false},           // an empty one is skipped
        {nullptr, "en_GB.Utf_8", nullptr, true},
    };
    for (const Case& c : cases) {
        TerminalEnvironment environment;
        environment.lcAll = c.lcAll;
        environment.lcCtype = c.lcCtype;
        environment.lang = c.lang;
        EXPECT_EQ(localeIsUtf8(environment), c.utf8)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " " << (c.lang ? c.lang : "-");
    }
}

}  // namespace
}  // namespace agendum
