/*
 * Pins down the text and number helpers and the error values they throw, mostly by walking tables
 * of inputs and expected results. A call that may throw goes through errorOf as a lambda, which
 * turns the outcome into a number: none when the call returns, otherwise the error's number, so
 * success and failure are compared the same way. The tests share no state and can run in any
 * order. Their rows also fix the edge rules, such as rounding an argument before checking its
 * range and comparing bytes as unsigned, so changing a row means changing what callers get.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <optional>
#include <source_location>

#include "platform/run_error.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

// errorOf's answer for a call that returns.
constexpr int none = 0;

TEST(RunError, FailCarriesNumberAndSite) {
    RunError first{};
    RunError second{};
    int firstLine = 0;
    try {
        // The two statements must share a line: the offset that fail records is the line of its
        // call, and firstLine has to be that same line. Splitting them would put the check of
        // first.offset out by one. As the line is taken from the source location, the test does
        // not depend on where in the file it stands.
        firstLine = static_cast<int>(std::source_location::current().line()); fail(ErrorNumber::FileNotFound);
    } catch (const RunError& error) {
        first = error;
    }
    try {
        fail(ErrorNumber::Overflow);
    } catch (const RunError& error) {
        second = error;
    }
    EXPECT_EQ(first.number, ErrorNumber::FileNotFound);
    EXPECT_EQ(second.number, ErrorNumber::Overflow);
    EXPECT_EQ(first.offset, firstLine);
    // The second fail stands on a later line, so its offset is the greater one.
    EXPECT_GT(second.offset, first.offset);
    EXPECT_EQ(first.segment, second.segment);  // same file, same segment
}

TEST(RunError, Messages) {
    // Numbers without a message of their own fall back to one common text. The rows for 0, 1, 56,
    // -5 and 1000 cover that below, between and above the known numbers.
    struct Case { int number; const char* message; } cases[] = {
        {5, "Illegal function call"}, {6, "Overflow"}, {7, "Out of memory"}, {14, "Out of string space"},
        {52, "Bad file name or number"}, {53, "File not found"}, {54, "Bad file mode"},
        {55, "File already open"}, {57, "Device I/O error"}, {61, "Disk full"},
        {62, "Input past end of file"}, {64, "Bad file name"}, {67, "Too many files"},
        {70, "Permission denied"}, {71, "Disk not ready"}, {72, "Disk-media error"},
        {75, "Path/File access error"}, {76, "Path not found"}, {255, "Unprintable error"},
        {0, "Unprintable error"}, {1, "Unprintable error"}, {56, "Unprintable error"},
        {-5, "Unprintable error"}, {1000, "Unprintable error"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorMessage(c.number), c.message) << c.number;
}

TEST(RunError, SiteAddressIsUpperCaseHex) {
    // Both halves are padded to four digits: 0xAB with 0x1F2 gives 00AB:01F2.
    struct Case { std::uint16_t segment, offset; const char* address; } cases[] = {
        {0, 0, "0000:0000"}, {0xAB, 0x1F2, "00AB:01F2"}, {0xFFFF, 0xBEEF, "FFFF:BEEF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(siteAddress(RunError{ErrorNumber::IllegalFunctionCall, c.segment, c.offset}), c.address);
}

TEST(Text, RoundToIntHalvesToEven) {
    // The ties matter most: 0.5 and 2.5 go down to 0 and 2 while 1.5 goes up to 2, which rounding
    // halves away from zero would not give. The last row is the largest int and must still pass;
    // 3e9 below lies beyond it and is error 6.
    struct Case { double value; int rounded; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4, 2}, {2.6, 3}, {-2.6, -3}, {2147483647.0, 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(roundToInt(c.value), c.rounded) << c.value;
    EXPECT_EQ(errorOf([] { roundToInt(3e9); }), 6);
    EXPECT_EQ(errorOf([] { roundToInt(-3e9); }), 6);
}

TEST(Text, FloorOf) {
    // The negative fractions tell a floor from plain truncation, which would turn -0.5 into 0 and
    // -7.01 into -7.
    struct Case { double value, floor; } cases[] = {
        {-0.5, -1}, {0.5, 0}, {1.99, 1}, {-2, -2}, {7, 7}, {-7.01, -8},
    };
    for (const Case& c : cases) EXPECT_EQ(floorOf(c.value), c.floor) << c.value;
}

TEST(Text, ToSingleOverflow) {
    EXPECT_EQ(toSingle(1.5), 1.5f);
    EXPECT_EQ(toSingle(FLT_MAX), FLT_MAX);
    EXPECT_EQ(toSingle(-static_cast<double>(FLT_MAX)), -FLT_MAX);
    // 0x1.ffffffp127 lies halfway between FLT_MAX and 2 to the power 128. Rounding that tie to
    // even leads to infinity, so it is already an overflow although it is below the power of two.
    for (const double value : {1e39, -1e39, 0x1.ffffffp127})
        EXPECT_EQ(errorOf([value] { toSingle(value); }), 6) << value;
}

TEST(Text, LeftRightMid) {
    // An empty optional stands for error 5. Arguments are rounded first and checked afterwards: a
    // count of -0.4 becomes 0 and gives an empty text, while a start of 0.5 becomes 0 and is
    // refused. A count beyond the end is cut to the text, even 1e30, which no int could hold.
    struct Case { const char* call; std::function<std::string()> run; std::optional<std::string> result; } cases[] = {
        {"left 2", [] { return leftPart("abc", 2); }, "ab"},
        {"left 0", [] { return leftPart("abc", 0); }, ""},
        {"left beyond", [] { return leftPart("abc", 9); }, "abc"},
        {"left 1.5 rounds to 2", [] { return leftPart("abc", 1.5); }, "ab"},
        {"left -0.4 rounds to 0", [] { return leftPart("abc", -0.4); }, ""},
        {"left -1", [] { return leftPart("abc", -1); }, std::nullopt},
        {"right 2", [] { return rightPart("abc", 2); }, "bc"},
        {"right 0", [] { return rightPart("abc", 0); }, ""},
        {"right beyond", [] { return rightPart("abc", 1e30); }, "abc"},
        {"right -1", [] { return rightPart("abc", -1); }, std::nullopt},
        {"mid 2 1", [] { return midPart("abc", 2, 1); }, "b"},
        {"mid 2 rest", [] { return midPart("abc", 2); }, "bc"},
        {"mid runs out", [] { return midPart("abc", 3, 5); }, "c"},
        {"mid past end", [] { return midPart("abc", 4, 2); }, ""},
        {"mid of empty", [] { return midPart("", 1, 1); }, ""},
        {"mid 0 chars", [] { return midPart("abc", 1, 0); }, ""},
        {"mid start 0", [] { return midPart("abc", 0, 2); }, std::nullopt},
        {"mid start 0.5 rounds to 0", [] { return midPart("abc", 0.5, 2); }, std::nullopt},
        {"mid count -1", [] { return midPart("abc", 1, -1); }, std::nullopt},
        {"mid 2.5 rounds to 2", [] { return midPart("abcd", 2.5, 2); }, "bc"},
    };
    for (const Case& c : cases) {
        std::string result;
        // The text leaves the lambda through the captured reference, because errorOf hands back
        // only the number.
        const int error = errorOf([&] { result = c.run(); });
        if (c.result) {
            EXPECT_EQ(error, none) << c.call;
            EXPECT_EQ(result, *c.result) << c.call;
        } else {
            EXPECT_EQ(error, 5) << c.call;
        }
    }
}

TEST(Text, FindText) {
    using namespace std::string_literals;
    // The literal with \xF0 is split before the b, since b is a hex digit and would be read as
    // part of the escape. An empty needle is found at start itself while start lies within the
    // haystack: in abc, 3 gives 3 and 4 gives 0.
    struct Case { std::string haystack, needle; double start; int found; } cases[] = {
        {"abcabc", "bc", 1, 2}, {"abcabc", "bc", 3, 5}, {"abcabc", "bc", 6, 0},
        {"abc", "x", 1, 0}, {"abc", "ABC", 1, 0},            // case-sensitive
        {"abc", "abcd", 1, 0}, {"abc", "c", 3, 3}, {"abc", "c", 40, 0},
        {"\0"s, "ARD", 1, 0}, {"", "", 1, 0}, {"", "a", 1, 0},  // an empty haystack gives 0
        {"abc", "", 1, 1}, {"abc", "", 3, 3}, {"abc", "", 4, 0},
        {"a\xF0" "b\xF0", "\xF0", 3, 4},                      // bytes above 127 compare as themselves
    };
    for (const Case& c : cases)
        EXPECT_EQ(findText(c.haystack, c.needle, c.start), c.found) << c.haystack << " / " << c.needle;
    EXPECT_EQ(findText("abc", "b"), 2);
    EXPECT_EQ(errorOf([] { findText("abc", "b", 0); }), 5);
    // The start is checked before the rule for empty texts applies; otherwise this call would
    // return 0.
    EXPECT_EQ(errorOf([] { findText("", "", -3); }), 5);
}

TEST(Text, CaseAndTrim) {
    struct Case { const char* text; const char* upper; const char* lower; const char* trimmed; } cases[] = {
        {"abz ABZ", "ABZ ABZ", "abz abz", "abz ABZ"},
        {"  \tx ", "  \tX ", "  \tx ", "\tx "},             // only blanks go, and only in front
        {"`{@[\x81\xE1", "`{@[\x81\xE1", "`{@[\x81\xE1", "`{@[\x81\xE1"},  // neighbours of the letters, CP437
        {"   ", "   ", "   ", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upperCase(c.text), c.upper) << c.text;
        EXPECT_EQ(lowerCase(c.text), c.lower) << c.text;
        EXPECT_EQ(trimLeading(c.text), c.trimmed) << c.text;
    }
}

TEST(Text, CharAndCode) {
    // Where char is signed, the bytes from 128 up are negative, so codeOf has to read them as
    // unsigned to give 240 back. Code 0 must make a text of one byte, not an empty one.
    for (const int code : {0, 1, 65, 127, 128, 240, 255}) {
        const std::string text = charOf(code);
        ASSERT_EQ(textLength(text), 1);
        EXPECT_EQ(codeOf(text), code);
        EXPECT_EQ(codeOf(text + "zz"), code);
    }
    EXPECT_EQ(charOf(65.4), "A");
    // -0.6 rounds to -1 and 255.6 to 256, both just outside 0 to 255, while 65.4 above rounds to
    // 65.
    for (const double code : {-1.0, 256.0, -0.6, 255.6})
        EXPECT_EQ(errorOf([code] { charOf(code); }), 5) << code;
    EXPECT_EQ(errorOf([] { codeOf(""); }), 5);
}

TEST(Text, NumericValue) {
    using namespace std::string_literals;
    // Reading stops at the first character that cannot continue the number, and what came before
    // it counts: 1.5.3 is 1.5, 1E+ is 1, and &18 is 1 because 8 is no octal digit. Blanks are
    // skipped even around a decimal exponent, so 1 E 2 is 100, but they end a run of hex digits. A
    // leading NUL is not a blank, so the last row gives 0.
    struct Case { std::string text; double value; } cases[] = {
        {"1 2", 12}, {"&H1F", 31}, {"-3", -3}, {".5", 0.5}, {"E", 0}, {"12abc", 12},
        {"", 0}, {"abc", 0}, {"-", 0}, {".", 0}, {"+", 0}, {"+7", 7}, {"- 5", -5},
        {"1990-", 1990}, {"1st.Wed", 1}, {"7th", 7}, {"2-3", 2}, {"1a", 1},
        {" \t\r\n42", 42}, {"4\t2\n1\r0", 4210}, {"1 . 5", 1.5}, {"0012", 12}, {"-0.25", -0.25},
        {"1.5.3", 1.5}, {"1E3", 1000}, {"1e3", 1000}, {"2D2", 200}, {"2d-2", 0.02}, {"5E+1", 50},
        {"1E", 1}, {"1E+", 1}, {"1Ex", 1}, {"1 E 2", 100}, {".5E1", 5}, {"0.000", 0},
        {"&h1f", 31}, {"&HFFFF", 65535}, {"&H", 0}, {"&HG", 0}, {"&H1 2", 1},  // no blanks inside
        {"&O17", 15}, {"&o17", 15}, {"&17", 15}, {"&18", 1}, {"&8", 0}, {"  &H10", 16},
        {"1E-400", 0}, {"-1E-400", 0}, {"0.0E999", 0},                          // too small reads as 0
        {"1" + std::string(100, '0'), 1e100},                                   // longer than any buffer
        {"0." + std::string(99, '0') + "1", 1e-100},
        {"\0"s + "5", 0},
    };
    for (const Case& c : cases) {
        // No row expects -999, so a call that never sets the value cannot pass by chance.
        double value = -999;
        const int error = errorOf([&] { value = numericValue(c.text); });
        EXPECT_EQ(error, none) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
    // These lie beyond the largest double, about 1.8e308; 300 hex digits F, for instance, come to
    // roughly 1e361. The very long exponent must end in the same error, not wrap round to a small
    // one.
    for (const std::string& text : std::initializer_list<std::string>{"1E400", "-1E400", "1" + std::string(400, '0'), "&H" + std::string(300, 'F'),
         "1E99999999999999999999"})
        EXPECT_EQ(errorOf([&] { numericValue(text); }), 6) << text;
}

TEST(Text, NumberText) {
    // 0.1f widened to double is about 0.10000000149, yet the text is .1, so only the digits a
    // single-precision real can vouch for are shown. The zero before the point is dropped, and
    // negative zero loses its sign.
    struct Case { double value; const char* text; } cases[] = {
        {1990, " 1990"}, {-5, "-5"}, {0, " 0"}, {-0.0, " 0"}, {2100, " 2100"},
        {0.5, " .5"}, {2.5, " 2.5"}, {-0.25, "-.25"}, {static_cast<double>(0.1f), " .1"},
    };
    for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

TEST(Text, CompareText) {
    // No text here is longer than 10 bytes, so compareText takes its branch for up to 16 bytes.
    // Dates with the year in front sort by time as plain text, while 12-31 comes after 01-01
    // because no year takes part.
    struct Case { const char* a; const char* b; int order; } cases[] = {
        {"abc", "abc", 0}, {"", "", 0}, {"", "a", -1}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"a", "Z", 1},                                  // no case folding
        {"\x80", "z", 1},                               // unsigned bytes
        {"1990-01-23", "1990-02-01", -1}, {"12-31", "01-01", 1}, {"2000-01-01", "1999-12-31", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareText(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the texts must flip the sign, so each row also tests the opposite order of
        // lengths and bytes.
        EXPECT_EQ(compareText(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace agendum
