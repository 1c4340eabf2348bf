/*
 * Runs each scan, copy and comparison beside its plainScan counterpart on the same input and
 * demands equal results, so the plain versions define what is right and no expected value is
 * written out here. Inputs are built by exhaustive loops over length, position and byte value
 * rather than picked by hand. The tests on texts of varying length get theirs from textWith, the
 * window tests fill whole windows, and the short comparisons alter two copies of one string.
 * Messages carry the loop values, so a failing case can be rebuilt by hand.
 */
#include "platform/byte_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace agendum {
namespace {

// Bytes on either side of every limit of the fast versions: the controls and stops, the edges of
// printable ASCII, the high half and the field separator.
const std::vector<unsigned char> oddBytes = {0, 1, 7, 9, 10, 12, 13, 14, 25, 26, 27, 31, 32, 126, 127, 128, 240, 255};
// Texts up to this long take every path: 16 at a time and the overlapping last 16, 8, 4 and fewer.
constexpr std::size_t longest = 80;
// Bytes around each text, which no version may read as the text's or write.
constexpr std::size_t guard = 32;

// A text of size bytes of filler with odd at position at (none when at is size), in a buffer whose
// bytes around it are odd too, so that a version that looks past the text is caught.
std::string textWith(std::size_t size, std::size_t at, unsigned char odd, char filler = 'a') {
    // The text itself starts at offset guard, and callers must add that to data(). With size 3, at
    // 1 and odd 13 the buffer is 32 carriage returns, then a, 13, a, then 32 more: 67 bytes.
    std::string buffer(guard, static_cast<char>(odd));
    buffer.append(size, filler);
    buffer.append(guard, static_cast<char>(odd));
    if (at < size) buffer[guard + at] = static_cast<char>(odd);
    return buffer;
}

TEST(ByteScan, FindInSetAgreesWithThePlainVersion) {
    // oddBytes holds members of both sets and close neighbours that belong to neither, such as 12,
    // 14, 25 and 27, so a set test that is off by one gives a different position.
    const LowByteSet sets[] = {lowByteSet({13, 10, 0, 26}), lowByteSet({7, 9, 10, 13})};
    for (const LowByteSet& set : sets) {
        for (std::size_t size = 0; size <= longest; ++size) {
            for (std::size_t at = 0; at <= size; ++at) {
                for (const unsigned char odd : oddBytes) {
                    const std::string buffer = textWith(size, at, odd);
                    const char* text = buffer.data() + guard;
                    // Starting past at must skip the odd byte: with at 0 and from 1 the text holds
                    // no other. The minimum keeps from within texts shorter than 3.
                    for (std::size_t from = 0; from <= std::min<std::size_t>(size, 3); ++from)
                        ASSERT_EQ(findInSet(text, from, size, set), plainScan::findInSet(text, from, size, set))
                            << "size " << size << ", byte " << int{odd} << " at " << at << ", from " << from;
                }
            }
        }
    }
}

TEST(ByteScan, WindowMasksAgreeWithThePlainVersion) {
    const char separator = static_cast<char>(240);
    for (std::size_t at = 0; at < windowBytes; ++at) {
        for (const unsigned char odd : oddBytes) {
            // The second filler has its high bit set. As a signed char 233 is -23, so a version
            // that compares signed would rank it below the small limits.
            for (const char filler : {'a', static_cast<char>(233)}) {
                std::string window(windowBytes, filler);
                window[at] = static_cast<char>(odd);
                // Written after odd, so the separator wins if both fall on one place. The position
                // moves with at, by 7 for each step, so the two bytes keep changing their
                // distance.
                window[(at * 7 + 3) % windowBytes] = separator;
                for (const unsigned char highest : {26, 13, 0, 255}) {
                    const WindowMasks fast = windowMasks(window.data(), highest, separator);
                    const WindowMasks plain = plainScan::windowMasks(window.data(), highest, separator);
                    ASSERT_EQ(fast.low, plain.low) << "byte " << int{odd} << " at " << at << ", highest " << int{highest};
                    ASSERT_EQ(fast.equal, plain.equal) << "byte " << int{odd} << " at " << at;
                }
            }
        }
    }
}

TEST(ByteScan, WindowMaskRunsAgreeWithThePlainVersion) {
    std::string bytes(5 * windowBytes, 'a');
    // 7 shares no factor with the 18 entries of oddBytes, so the steps reach all of them, and at /
    // 13 shifts the cycle to keep windows from looking alike. At 12 the index is 84 % 18 = 12, at
    // 13 it is 92 % 18 = 2.
    for (std::size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<char>(oddBytes[(at * 7 + at / 13) % oddBytes.size()]);
    for (std::size_t windows = 0; windows <= 5; ++windows) {
        // Six words for at most five windows: the last stays zero unless a version writes past its
        // run.
        std::uint64_t fast[2][6] = {}, plain[2][6] = {};
        plainScan::windowMaskRun(bytes.data(), windows, 26, static_cast<char>(240), plain[0], plain[1]);
        // An ASSERT leaves only the lambda, so after a mismatch the remaining versions still run.
        // It reads fast by reference, hence the call right after each fill.
        const auto check = [&](const char* version) {
            for (std::size_t i = 0; i < 6; ++i) {
                ASSERT_EQ(fast[0][i], plain[0][i]) << version << ", " << windows << " windows, low word " << i;
                ASSERT_EQ(fast[1][i], plain[1][i]) << version << ", " << windows << " windows, equal word " << i;
            }
        };
        windowMaskRun(bytes.data(), windows, 26, static_cast<char>(240), fast[0], fast[1]);
        check("the one taken");
#if defined(AGENDUM_VECTOR_SCANS)
        // Without clearing, words left by the previous version could pass for this one's.
        std::memset(fast, 0, sizeof fast);
        vectorScan::windowMaskRun16(bytes.data(), windows, 26, static_cast<char>(240), fast[0], fast[1]);
        check("16 bytes at a time");
#endif
#if defined(AGENDUM_WIDE_SCANS)
        // Being compiled in is not enough to run this version, so the processor is asked first.
        if (vectorScan::hasWideScans()) {
            std::memset(fast, 0, sizeof fast);
            vectorScan::windowMaskRun32(bytes.data(), windows, 26, static_cast<char>(240), fast[0], fast[1]);
            check("32 bytes at a time");
        }
#endif
    }
}

TEST(ByteScan, PrintableChecksAndCopiesAgreeWithThePlainVersions) {
    // Lengths and positions make 3321 pairs, times 18 bytes: raising longest grows the work with
    // its square.
    for (std::size_t size = 0; size <= longest; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            for (const unsigned char odd : oddBytes) {
                const std::string buffer = textWith(size, at, odd, 'Q');
                const char* text = buffer.data() + guard;
                const std::string where = "size " + std::to_string(size) + ", byte " + std::to_string(odd) + " at " +
                                          std::to_string(at);
                ASSERT_EQ(allPrintable(text, size), plainScan::allPrintable(text, size)) << where;

                // The destination's filler differs from the text's Q, so a byte left uncopied
                // shows. Comparing whole buffers also covers the guards, and what is left behind
                // when the copy reports an unprintable byte.
                std::string fast(size + 2 * guard, '#'), plain = fast;
                const bool fastPrintable = copyPrintable(fast.data() + guard, text, size);
                ASSERT_EQ(fastPrintable, plainScan::copyPrintable(plain.data() + guard, text, size)) << where;
                ASSERT_EQ(fast, plain) << where;

                std::string fastCopy(size + 2 * guard, '#'), plainCopy = fastCopy;
                copyShort(fastCopy.data() + guard, text, size);
                plainScan::copyShort(plainCopy.data() + guard, text, size);
                ASSERT_EQ(fastCopy, plainCopy) << where;
            }
        }
    }
}

TEST(ByteScan, ShortComparisonsAgreeWithThePlainVersions) {
    for (std::size_t size = 0; size <= 16; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            for (const unsigned char x : oddBytes) {
                // 127 against 128 tells signed from unsigned order, as 128 is -128 in a signed
                // char. Each y is also in oddBytes, so equal pairs occur too.
                for (const unsigned char y : {0, 32, 126, 127, 128, 255}) {
                    std::string a = "0123456789abcdefg", b = a;
                    // With at equal to size nothing is changed, which is the case of two equal
                    // texts.
                    if (at < size) {
                        a[at] = static_cast<char>(x);
                        b[at] = static_cast<char>(y);
                    }
                    // A later byte differs the other way, which only the first difference may decide.
                    if (at + 1 < size) b[size - 1] = '\0';
                    const std::string where = "size " + std::to_string(size) + " at " + std::to_string(at) + ": " +
                                              std::to_string(x) + " against " + std::to_string(y);
                    // The result must be the plain version's very value, not just one that orders
                    // the texts alike.
                    ASSERT_EQ(compareShort(a.data(), b.data(), size), plainScan::compareShort(a.data(), b.data(), size))
                        << where;
                    ASSERT_EQ(compareShort(b.data(), a.data(), size), plainScan::compareShort(b.data(), a.data(), size))
                        << where;
                    ASSERT_EQ(equalShort(a.data(), b.data(), size), plainScan::equalShort(a.data(), b.data(), size))
                        << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace agendum
