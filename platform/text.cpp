/*
 * Text and number primitives whose failures surface as run errors raised through fail(). Numeric
 * arguments arrive as double: counts and positions pass through countOf and positionOf, which
 * round, reject and clamp them before a string is cut, so positions are 1-based outside and become
 * 0-based at the substr or find call. numericValue parses text by copying the significant
 * characters into a NumberBuffer and handing that to from_chars, with "&" forms going to
 * prefixedValue instead; numberText is the way back to text. No state is kept between calls.
 */
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/run_error.h"

namespace agendum {

namespace {

// A length or count rounded halves-to-even; below 0 (or not a number) is error 5.
// Counts beyond any text are clamped, so no conversion can overflow.
std::size_t countOf(double count, std::size_t length) {
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4; -0.5 gives -0.0, which passes the
    // check below as 0.
    const double rounded = std::nearbyint(count);
    // The comparison is negated so that a NaN, which compares false, fails here instead of
    // reaching the cast.
    if (!(rounded >= 0)) fail(ErrorNumber::IllegalFunctionCall);
    return rounded >= static_cast<double>(length) ? length : static_cast<std::size_t>(rounded);
}

// A 1-based position rounded halves-to-even; below 1 is error 5. Beyond the text gives length + 1.
std::size_t positionOf(double start, std::size_t length) {
    const double rounded = std::nearbyint(start);
    if (!(rounded >= 1)) fail(ErrorNumber::IllegalFunctionCall);
    // The result length + 1 is the callers' mark for a start past the end; they test for it before
    // using from - 1 as an index.
    return rounded > static_cast<double>(length) ? length + 1 : static_cast<std::size_t>(rounded);
}

bool skippedInNumber(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digit value in the given base, or -1.
int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    // A digit too large for the base counts as no digit, so 8 or F ends an octal number.
    return value < base ? value : -1;
}

// "&H1F" or "&O17" / "&17", the text starting just after the "&"; no blanks are skipped inside.
double prefixedValue(std::string_view rest) {
    int base = 8;
    if (!rest.empty() && (rest.front() == 'H' || rest.front() == 'h')) {
        base = 16;
        rest.remove_prefix(1);
    } else if (!rest.empty() && (rest.front() == 'O' || rest.front() == 'o')) {
        rest.remove_prefix(1);
    }
    double value = 0;
    for (const char c : rest) {
        const int digit = digitValue(c, base);
        if (digit < 0) break;
        // "1F" in base 16 goes 1, then 1 * 16 + 15 = 31. Accumulating in a double means that long
        // inputs lose low digits rather than wrap, and overflow shows as infinity.
        value = value * base + digit;
        if (std::isinf(value)) fail(ErrorNumber::Overflow);
    }
    return value;
}

// The decimal number gathered without its skipped characters, in the form from_chars reads.
// Short numbers stay on the stack; only an absurdly long one reaches the heap.
class NumberBuffer {
public:
    void push(char c) {
        // Once size_ reaches 64 the characters move to large_ and all later ones go there; size_
        // keeps counting both, so end() holds for either storage. A push may move the text, so
        // begin() and end() are to be taken after the last one.
        if (size_ < sizeof small_) {
            small_[size_++] = c;
            return;
        }
        if (large_.empty()) large_.assign(small_, size_);
        large_.push_back(c);
        ++size_;
    }
    const char* begin() const { return large_.empty() ? small_ : large_.data(); }
    const char* end() const { return begin() + size_; }

private:
    char small_[64];
    std::size_t size_ = 0;
    std::string large_;
};

}  // namespace

int roundToInt(double value) {
    const double rounded = std::nearbyint(value);
    // The range is tested on the rounded value, before the conversion: 2147483647.4 passes,
    // 2147483647.5 rounds to 2147483648 and overflows. A NaN fails too.
    if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max()))
        fail(ErrorNumber::Overflow);
    return static_cast<int>(std::lrint(value));
}

double floorOf(double value) { return std::floor(value); }

float toSingle(double value) {
    // Halfway between FLT_MAX and the next power of two: from here on the value rounds to infinity.
    constexpr double singleLimit = 0x1.ffffffp127;
    if (std::fabs(value) >= singleLimit) fail(ErrorNumber::Overflow);
    return static_cast<float>(value);
}

int textLength(std::string_view text) { return static_cast<int>(text.size()); }

std::string leftPart(std::string_view text, double count) {
    return std::string(text.substr(0, countOf(count, text.size())));
}

std::string rightPart(std::string_view text, double count) {
    const std::size_t n = countOf(count, text.size());
    return std::string(text.substr(text.size() - n));
}

std::string midPart(std::string_view text, double start, double count) {
    const std::size_t n = countOf(count, text.size());
    const std::size_t from = positionOf(start, text.size());
    if (from > text.size()) return {};
    return std::string(text.substr(from - 1, n));
}

int findText(std::string_view haystack, std::string_view needle, double start) {
    // The start is checked before the empty cases, so a start below 1 is an error even in an empty
    // haystack.
    const std::size_t from = positionOf(start, haystack.size());
    if (haystack.empty() || from > haystack.size()) return 0;
    if (needle.empty()) return static_cast<int>(from);
    // Searching "banana" for "an" from 3 begins at index 2, finds index 3 and returns 4.
    const std::size_t found = haystack.find(needle, from - 1);
    return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

std::string upperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string lowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string trimLeading(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string charOf(double code) {
    const double rounded = std::nearbyint(code);
    if (!(rounded >= 0 && rounded <= 255)) fail(ErrorNumber::IllegalFunctionCall);
    // Going through unsigned char keeps codes 128 to 255 intact where char is signed; codeOf does
    // the same on the way back.
    return std::string(1, static_cast<char>(static_cast<unsigned char>(rounded)));
}

int codeOf(std::string_view text) {
    if (text.empty()) fail(ErrorNumber::IllegalFunctionCall);
    return static_cast<unsigned char>(text.front());
}

double numericValue(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto skip = [&] {
        while (i < n && skippedInNumber(text[i])) ++i;
    };
    skip();
    if (i < n && text[i] == '&') return prefixedValue(text.substr(i + 1));

    NumberBuffer number;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
        skip();
    }
    // Where the first significant digit stands against the point, to tell overflow from underflow.
    long leadingPlaces = 0;
    bool significant = false;
    bool anyDigit = false;
    for (; i < n; ++i) {
        if (skippedInNumber(text[i])) continue;
        if (!isDigit(text[i])) break;
        anyDigit = true;
        significant = significant || text[i] != '0';
        // Leading zeros are neither stored nor counted, so "007" leaves "7" and leadingPlaces 1.
        if (significant) {
            number.push(text[i]);
            ++leadingPlaces;
        }
    }
    if (i < n && text[i] == '.') {
        number.push('.');
        for (++i; i < n; ++i) {
            if (skippedInNumber(text[i])) continue;
            if (!isDigit(text[i])) break;
            anyDigit = true;
            // Zeros between the point and the first significant digit count downwards: ".05" gives
            // -1, as .05 is 0.5 times ten to the -1.
            if (!significant && text[i] == '0') --leadingPlaces;
            significant = significant || text[i] != '0';
            number.push(text[i]);
        }
    }
    // Zero returns before the exponent is read, so "0E999" is 0 and no overflow.
    if (!anyDigit || !significant) return 0;

    // The exponent counts only when a digit follows the letter and its sign.
    long exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        std::size_t j = i + 1;
        while (j < n && skippedInNumber(text[j])) ++j;
        bool exponentNegative = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) exponentNegative = text[j++] == '-';
        for (; j < n; ++j) {
            if (skippedInNumber(text[j])) continue;
            if (!isDigit(text[j])) break;
            // The cap keeps exponent * 10 + 9 within a 32-bit long and the digits within the 16
            // characters below, while still lying far outside a double's range.
            exponent = std::min(exponent * 10 + (text[j] - '0'), 100000000L);
        }
        if (exponentNegative) exponent = -exponent;
    }
    if (exponent != 0) {
        char digits[16];
        // Whichever letter the text used, from_chars needs an 'e'.
        number.push('e');
        const auto written = std::to_chars(digits, digits + sizeof digits, exponent);
        for (const char* p = digits; p != written.ptr; ++p) number.push(*p);
    }

    double value = 0;
    const auto [end, error] = std::from_chars(number.begin(), number.end(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // from_chars reports too large and too small alike. "1E400" gives 1 + 400, above 0, and
        // overflows; "1E-400" gives -399 and becomes 0.
        if (leadingPlaces + exponent > 0) fail(ErrorNumber::Overflow);
        value = 0;
    }
    return negative ? -value : value;
}

std::string numberText(double value) {
    char digits[40];
    std::to_chars_result written{};
    // Whole numbers without a point; a single-precision value with the shortest digits that give it back.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        written = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(std::fabs(value)));
    } else if (static_cast<double>(static_cast<float>(value)) == value) {
        // The float overload yields the shorter digits: a single 0.1 widened to double prints as
        // .1, not .10000000149011612.
        written = std::to_chars(digits, digits + sizeof digits, std::fabs(static_cast<float>(value)));
    } else {
        written = std::to_chars(digits, digits + sizeof digits, std::fabs(value));
    }
    // The digits were made from the absolute value, so the sign is added here; zero and positive
    // numbers get a blank in its place.
    std::string text(1, value < 0 ? '-' : ' ');
    const char* first = digits;
    if (written.ptr - digits > 1 && digits[0] == '0' && digits[1] == '.') ++first;  // ".5", not "0.5"
    text.append(first, static_cast<std::size_t>(written.ptr - first));
    return text;
}

}  // namespace agendum
