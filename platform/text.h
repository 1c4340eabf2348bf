#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/byte_scan.h"

// Texts are CP437 byte strings; positions count from 1. Reals are single-precision floats; a
// real becomes an int only through roundToInt. Invalid arguments throw RunError 5.
namespace agendum {

// Nearest integer, halves to even (std::lrint in the default rounding mode).
int roundToInt(double value);
// The largest whole number not above value: floorOf(-0.5) is -1.
double floorOf(double value);
// A value stored into a single-precision real: beyond its range is error 6, "Overflow".
float toSingle(double value);

int textLength(std::string_view text);
std::string leftPart(std::string_view text, double count);
std::string rightPart(std::string_view text, double count);
// All characters from start on when count is left out.
std::string midPart(std::string_view text, double start, double count = 2147483647.0);
// 0 when not found; see the rules for empty texts.
int findText(std::string_view haystack, std::string_view needle, double start = 1);
std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);
std::string trimLeading(std::string_view text);
std::string charOf(double code);
int codeOf(std::string_view text);
// The leading number of a text: blanks, tabs, LF and CR inside it are skipped; "&H" hex, "&O"/"&" octal.
double numericValue(std::string_view text);
// A blank or "-", then the digits: numberText(1990) is " 1990".
std::string numberText(double value);
// -1, 0 or 1: unsigned bytes from the left, the shorter text first when one begins the other.
// Inline, with short texts compared a word at a time: the daily pass compares a few short dates
// per record, where a call of memcmp costs more than the comparison itself.
[[gnu::always_inline]] inline int compareText(std::string_view a, std::string_view b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    if (shorter <= 16) {
        if (const int order = compareShort(a.data(), b.data(), shorter); order != 0) return order;
    } else if (const int order = std::memcmp(a.data(), b.data(), shorter); order != 0) {
        return order < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// a == b, inline for the same reason.
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    return equalShort(a.data(), b.data(), a.size());
}

}  // namespace agendum
