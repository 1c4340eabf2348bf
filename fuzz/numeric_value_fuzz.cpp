// numericValue on arbitrary text: a finite number or error 6, never anything else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/run_error.h"
#include "platform/text.h"

using namespace agendum;

namespace {

// The value, or nothing when the text overflows.
bool valueOf(std::string_view text, double& value) {
    try {
        value = numericValue(text);
        return true;
    } catch (const RunError& error) {
        fuzzCheck(error.number == ErrorNumber::Overflow, "numericValue fails only with error 6");
        return false;
    }
}

bool allDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    double value = 0;
    const bool read = valueOf(text, value);
    if (read) fuzzCheck(std::isfinite(value), "a value read is finite");

    // '@' can continue no number, so it leaves the value (and an overflow) as it was.
    double extended = 0;
    const bool readExtended = valueOf(text + "@", extended);
    fuzzCheck(read == readExtended, "a trailing '@' changes whether the text overflows");
    if (read) fuzzCheck(value == extended, "a trailing '@' leaves the value");

    // Plain digits short enough to be exact read as that whole number.
    if (allDigits(text) && text.size() <= 15) {
        fuzzCheck(read, "a short run of digits never overflows");
        fuzzCheck(value == static_cast<double>(std::stoll(text)), "plain digits read as their number");
    }
    return 0;
}
