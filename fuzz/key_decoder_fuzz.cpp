// The key decoder on arbitrary terminal bytes: only well-formed keys come out, a read split
// anywhere gives the same keys as one read, and a flush always takes every byte held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/keyboard/key_decoder.h"

using namespace agendum;

namespace {

void checkKey(const std::string& key) {
    fuzzCheck(key.size() == 1 || (key.size() == 2 && key[0] == '\0'), "a key is one byte or 0 and a scan code");
}

void takeKeys(KeyDecoder& decoder, std::vector<std::string>& keys) {
    while (std::optional<std::string> key = decoder.nextKey()) {
        checkKey(*key);
        keys.push_back(std::move(*key));
    }
}

// What a pause (or the end of the input) leaves: everything held becomes keys.
void flushKeys(KeyDecoder& decoder, std::vector<std::string>& keys) {
    while (std::optional<std::string> key = decoder.flushPending()) {
        checkKey(*key);
        keys.push_back(std::move(*key));
        takeKeys(decoder, keys);
    }
    fuzzCheck(!decoder.pending() && !decoder.nextKey(), "a flush leaves no byte held");
}

// The checks with and without a late cursor-position report expected among the keys.
void checkDecoding(std::string_view bytes, bool reportExpected) {
    std::vector<std::string> whole;
    KeyDecoder once;
    once.expectCursorReport(reportExpected);
    once.feed(bytes);
    takeKeys(once, whole);
    flushKeys(once, whole);

    // The same bytes one at a time, as a slow terminal delivers them.
    std::vector<std::string> split;
    KeyDecoder byByte;
    byByte.expectCursorReport(reportExpected);
    for (const char c : bytes) {
        byByte.feed(std::string_view(&c, 1));
        takeKeys(byByte, split);
    }
    flushKeys(byByte, split);
    fuzzCheck(split == whole, "a read split between bytes gives the same keys");

    // With a pause after each byte whatever is held is flushed; every key is still well formed.
    std::vector<std::string> paused;
    KeyDecoder withPauses;
    withPauses.expectCursorReport(reportExpected);
    for (const char c : bytes) {
        withPauses.feed(std::string_view(&c, 1));
        takeKeys(withPauses, paused);
        flushKeys(withPauses, paused);
    }
    fuzzCheck(paused.size() <= bytes.size(), "no byte gives more than one key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkDecoding(bytes, false);
    checkDecoding(bytes, true);
    return 0;
}
