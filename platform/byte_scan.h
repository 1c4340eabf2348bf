#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// The byte-level scans, copies and comparisons of the reader, the screen and the short texts,
// each in two versions: a plain one, byte by byte, which is the reference, and a fast one with
// the same result, 16 bytes at a time with SSE2 or 8 at a time in a word. The build option
// AGENDUM_PLAIN_SCANS makes the fast names the plain versions.
#if defined(__SSE2__) && !defined(AGENDUM_PLAIN_SCANS)
#define AGENDUM_VECTOR_SCANS 1
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
// One scan, the bitmaps of a read buffer, also has a version for AVX2, taken where the processor has it.
#define AGENDUM_WIDE_SCANS 1
#include <immintrin.h>
// glibc's header is written for C and GCC (its _Bool is no C++ type for clang).
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
#endif
#endif

namespace agendum {

// A set of byte values, each at most highest.
struct LowByteSet {
    std::array<bool, 256> members{};
    unsigned char highest = 0;
};

constexpr LowByteSet lowByteSet(std::initializer_list<unsigned char> values) {
    LowByteSet set;
    for (const unsigned char value : values) {
        set.members[value] = true;
        if (value > set.highest) set.highest = value;
    }
    return set;
}

// Bit i is set when byte i of a window of 64 is at most a limit (low) or equals a value (equal).
struct WindowMasks {
    std::uint64_t low;
    std::uint64_t equal;
};

inline constexpr std::size_t windowBytes = 64;

namespace plainScan {

// The first position from at, before limit, that holds a member of set, or limit.
inline std::size_t findInSet(const char* bytes, std::size_t at, std::size_t limit, const LowByteSet& set) {
    while (at < limit && !set.members[static_cast<unsigned char>(bytes[at])]) ++at;
    return at;
}

// The masks of the 64 bytes at bytes against highestLow and value.
inline WindowMasks windowMasks(const char* bytes, unsigned char highestLow, char value) {
    WindowMasks masks{0, 0};
    for (unsigned i = 0; i < windowBytes; ++i) {
        masks.low |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]) <= highestLow) << i;
        masks.equal |= static_cast<std::uint64_t>(bytes[i] == value) << i;
    }
    return masks;
}

// The masks of windows windows of 64 bytes one after the other, into low[i] and equal[i].
inline void windowMaskRun(const char* bytes, std::size_t windows, unsigned char highestLow, char value,
                          std::uint64_t* low, std::uint64_t* equal) {
    for (std::size_t i = 0; i < windows; ++i) {
        const WindowMasks masks = windowMasks(bytes + i * windowBytes, highestLow, value);
        low[i] = masks.low;
        equal[i] = masks.equal;
    }
}

// Whether every byte is printable ASCII (32 to 126).
inline bool allPrintable(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (text[i] < 32 || text[i] >= 127) return false;
    return true;
}

// size bytes from from to to.
inline void copyShort(char* to, const char* from, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
}

// copyShort, and whether every byte copied is printable ASCII.
inline bool copyPrintable(char* to, const char* from, std::size_t size) {
    copyShort(to, from, size);
    return allPrintable(to, size);
}

// -1, 0 or 1: the first size bytes of a and b as unsigned bytes from the left.
inline int compareShort(const char* a, const char* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Whether the first size bytes of a and b are the same.
inline bool equalShort(const char* a, const char* b, std::size_t size) { return compareShort(a, b, size) == 0; }

}  // namespace plainScan

namespace wordScan {

// The place of the lowest set bit of bits, which are not all zeros, as a full-width number: the
// compiler's own count is an int, whose widening costs an instruction at each use as an offset.
[[gnu::always_inline]] inline std::size_t lowestBit(std::uint64_t bits) {
#if defined(__x86_64__) && defined(__GNUC__)
    std::uint64_t place;
    // tzcnt where the processor has it, bsf (the same for bits that are not all zeros) elsewhere.
    __asm__("rep bsfq %1, %0" : "=r"(place) : "rm"(bits) : "cc");
    return place;
#else
    return static_cast<std::size_t>(std::countr_zero(bits));
#endif
}

// The bytes at, read as one number whose order is theirs: the first byte the highest.
[[gnu::always_inline]] inline std::uint64_t highFirst8(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return __builtin_bswap64(word);
}
[[gnu::always_inline]] inline std::uint32_t highFirst4(const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return __builtin_bswap32(word);
}
// One, two or three bytes as the first, middle and last, in that order.
[[gnu::always_inline]] inline std::uint32_t highFirstFew(const char* at, std::size_t size) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(at[0])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(at[size / 2])) << 8 |
           static_cast<unsigned char>(at[size - 1]);
}

}  // namespace wordScan

#if defined(AGENDUM_VECTOR_SCANS)

// Up to 16 bytes as two overlapping blocks of 8 or 4 (or three single bytes), each compared as one
// number: the first block decides where it differs, else the second, whose bytes before the
// overlap are the same. The bytes where texts differ change from one text to the next, so there
// is no branch on them.
[[gnu::always_inline]] inline int compareShort(const char* a, const char* b, std::size_t size) {
    const auto order = [](auto x, auto y) { return (x > y) - (x < y); };
    if (size >= 8) {
        const std::uint64_t x = wordScan::highFirst8(a), y = wordScan::highFirst8(b);
        if (x != y) return order(x, y);
        return order(wordScan::highFirst8(a + size - 8), wordScan::highFirst8(b + size - 8));
    }
    if (size >= 4) {
        const std::uint32_t x = wordScan::highFirst4(a), y = wordScan::highFirst4(b);
        if (x != y) return order(x, y);
        return order(wordScan::highFirst4(a + size - 4), wordScan::highFirst4(b + size - 4));
    }
    if (size == 0) return 0;
    return order(wordScan::highFirstFew(a, size), wordScan::highFirstFew(b, size));
}

// Up to 16 bytes as two overlapping words of 8, 4 or 2 bytes (or one byte), compared at once.
[[gnu::always_inline]] inline bool equalShort(const char* a, const char* b, std::size_t size) {
    const auto sameEnds = [&](auto word) {
        decltype(word) a1, a2, b1, b2;
        std::memcpy(&a1, a, sizeof word);
        std::memcpy(&b1, b, sizeof word);
        std::memcpy(&a2, a + size - sizeof word, sizeof word);
        std::memcpy(&b2, b + size - sizeof word, sizeof word);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    };
    if (size >= 8) return sameEnds(std::uint64_t{});
    if (size >= 4) return sameEnds(std::uint32_t{});
    if (size >= 2) return sameEnds(std::uint16_t{});
    return size == 0 || a[0] == b[0];
}

namespace vectorScan {

// Bit i set when byte i of the 16 at bytes is at most highest.
[[gnu::always_inline]] inline unsigned lowBytes16(const char* bytes, __m128i highest) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, highest), chunk)));
}

// All ones in each byte from 32 to 126: one more than such a byte, as a signed byte, is above 32,
// and one more than any other is not (127 and 128 to 255 become 0 or less), so one addition and
// one comparison tell them. outsidePrintable has the bits of the others.
[[gnu::always_inline]] inline __m128i printableBytes(__m128i chunk) {
    return _mm_cmpgt_epi8(_mm_add_epi8(chunk, _mm_set1_epi8(1)), _mm_set1_epi8(32));
}
[[gnu::always_inline]] inline int outsidePrintable(__m128i chunk) {
    return _mm_movemask_epi8(printableBytes(chunk)) ^ 0xffff;
}

}  // namespace vectorScan

// The members of set are all at most set.highest, which few bytes of a text are: 16 bytes are
// tested for those first, and only where one is found byte by byte.
[[gnu::always_inline]] inline std::size_t findInSet(const char* bytes, std::size_t at, std::size_t limit,
                                                    const LowByteSet& set) {
    const __m128i highest = _mm_set1_epi8(static_cast<char>(set.highest));
    const std::size_t start = at;
    while (at + 16 <= limit) {
        if (vectorScan::lowBytes16(bytes + at, highest) != 0) break;
        at += 16;
    }
    // The last 16 bytes of a run of 16 or more at once, overlapping the bytes already passed
    // (none of which is low): no byte-by-byte tail.
    if (at < limit && at + 16 > limit && limit - start >= 16) {
        const unsigned low = vectorScan::lowBytes16(bytes + limit - 16, highest) >> (at - (limit - 16));
        if (low == 0) return limit;
        at += static_cast<std::size_t>(std::countr_zero(low));  // low: a member, or not
    }
    if (at + 8 <= limit) {
        const __m128i chunk = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, highest), chunk)) & 0xff) == 0) at += 8;
    }
    return plainScan::findInSet(bytes, at, limit, set);
}

[[gnu::always_inline]] inline WindowMasks windowMasks(const char* bytes, unsigned char highestLow, char value) {
    const __m128i highest = _mm_set1_epi8(static_cast<char>(highestLow));
    const __m128i wanted = _mm_set1_epi8(value);
    WindowMasks masks{0, 0};
    for (unsigned i = 0; i < windowBytes; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(chunk, highest), chunk);
        masks.low |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(low))) << i;
        masks.equal |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted))))
                       << i;
    }
    return masks;
}

namespace vectorScan {

// Each 16 bytes' masks stored as the 16 bits they are in the words: SSE2 machines are little-endian.
inline void windowMaskRun16(const char* bytes, std::size_t windows, unsigned char highestLow, char value,
                            std::uint64_t* low, std::uint64_t* equal) {
    const __m128i highest = _mm_set1_epi8(static_cast<char>(highestLow));
    const __m128i wanted = _mm_set1_epi8(value);
    auto* const lowBytes = reinterpret_cast<char*>(low);
    auto* const equalBytes = reinterpret_cast<char*>(equal);
    for (std::size_t i = 0; i < windows * windowBytes / 16; ++i) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        const auto lowMask = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, highest), chunk)));
        const auto equalMask = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
        std::memcpy(lowBytes + 2 * i, &lowMask, 2);
        std::memcpy(equalBytes + 2 * i, &equalMask, 2);
    }
}

#if defined(AGENDUM_WIDE_SCANS)
// One chunk of 32 bytes of windowMaskRun32: its masks stored as the 32 bits they are in the words.
[[gnu::target("avx2"), gnu::always_inline]] inline void maskChunk32(const char* bytes, __m256i highest, __m256i wanted,
                                                                    char* lowBytes, char* equalBytes) {
    // A byte is low when its maximum with highest is highest. Both comparisons take the chunk
    // from memory, which the compiler would load into a register first, an instruction more.
    __m256i low, equal;
    __asm__("vpmaxub %[chunk], %[highest], %[low]\n\t"
            "vpcmpeqb %[highest], %[low], %[low]\n\t"
            "vpcmpeqb %[chunk], %[wanted], %[equal]"
            : [low] "=&x"(low), [equal] "=x"(equal)
            : [chunk] "m"(*reinterpret_cast<const __m256i_u*>(bytes)), [highest] "x"(highest), [wanted] "x"(wanted));
    const auto lowMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
    const auto equalMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(equal));
    std::memcpy(lowBytes, &lowMask, 4);
    std::memcpy(equalBytes, &equalMask, 4);
}

// The same, 32 bytes at a time; only for a processor with AVX2. Four chunks a step, so that the
// loop's own steps are shared.
[[gnu::target("avx2")]] inline void windowMaskRun32(const char* bytes, std::size_t windows, unsigned char highestLow,
                                                     char value, std::uint64_t* low, std::uint64_t* equal) {
    const __m256i highest = _mm256_set1_epi8(static_cast<char>(highestLow));
    const __m256i wanted = _mm256_set1_epi8(value);
    auto* const lowBytes = reinterpret_cast<char*>(low);
    auto* const equalBytes = reinterpret_cast<char*>(equal);
    const std::size_t chunks = windows * windowBytes / 32;
    std::size_t i = 0;
    for (; i + 4 <= chunks; i += 4) {
        maskChunk32(bytes + 32 * i, highest, wanted, lowBytes + 4 * i, equalBytes + 4 * i);
        maskChunk32(bytes + 32 * i + 32, highest, wanted, lowBytes + 4 * i + 4, equalBytes + 4 * i + 4);
        maskChunk32(bytes + 32 * i + 64, highest, wanted, lowBytes + 4 * i + 8, equalBytes + 4 * i + 8);
        maskChunk32(bytes + 32 * i + 96, highest, wanted, lowBytes + 4 * i + 12, equalBytes + 4 * i + 12);
    }
    for (; i < chunks; ++i) maskChunk32(bytes + 32 * i, highest, wanted, lowBytes + 4 * i, equalBytes + 4 * i);
}

// What the C library's loader found out about the processor, where it says (glibc 2.33 and
// later): the compiler's own test links in a start-up step that asks the processor again at
// every start.
inline bool hasWideScans() {
#if defined(CPU_FEATURE_ACTIVE)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
#endif
}
#endif

}  // namespace vectorScan

inline void windowMaskRun(const char* bytes, std::size_t windows, unsigned char highestLow, char value,
                          std::uint64_t* low, std::uint64_t* equal) {
#if defined(AGENDUM_WIDE_SCANS)
    if (vectorScan::hasWideScans()) return vectorScan::windowMaskRun32(bytes, windows, highestLow, value, low, equal);
#endif
    vectorScan::windowMaskRun16(bytes, windows, highestLow, value, low, equal);
}

// As copyPrintable checks, without the copy: a short text is two overlapping blocks (or its first,
// middle and last byte), not a byte at a time.
[[gnu::always_inline]] inline bool allPrintable(const char* text, std::size_t size) {
    if (size >= 16) {
        // The last 16 bytes, then 16 at a time from the first while any are left: a text of up to
        // 32 is two blocks and one test.
        __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + size - 16));
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        if (size > 32) {
            for (std::size_t i = 0; i + 16 < size; i += 16)
                if (vectorScan::outsidePrintable(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i))) != 0)
                    return false;
            first = last;
        }
        return _mm_movemask_epi8(_mm_and_si128(vectorScan::printableBytes(first), vectorScan::printableBytes(last))) ==
               0xffff;
    }
    if (size >= 8) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + size - 8));
        return vectorScan::outsidePrintable(_mm_unpacklo_epi64(low, high)) == 0;
    }
    if (size >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, text, 4);
        std::memcpy(&high, text + size - 4, 4);
        // The upper half blanks, which are printable.
        return vectorScan::outsidePrintable(_mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(low)),
                                                                                   _mm_cvtsi32_si128(static_cast<int>(high))),
                                                                _mm_set1_epi8(32))) == 0;
    }
    if (size == 0) return true;
    const auto first = static_cast<unsigned char>(text[0]);
    const auto middle = static_cast<unsigned char>(text[size / 2]);
    const auto last = static_cast<unsigned char>(text[size - 1]);
    return vectorScan::outsidePrintable(_mm_set1_epi32(first | middle << 8 | last << 16 | ' ' << 24)) == 0;
}

// In a few moves in place of a call: the texts of a line are short.
[[gnu::always_inline]] inline void copyShort(char* to, const char* from, std::size_t size) {
    // Inlined by force: a whole-program build may otherwise leave it out of line, with the block
    // on the stack.
    const auto move = [&](std::size_t at, auto block) __attribute__((always_inline)) {
        std::memcpy(&block, from + at, sizeof block);
        std::memcpy(to + at, &block, sizeof block);
    };
    if (size >= 16) {
        struct Sixteen {
            char bytes[16];
        };
        // Up to 32 as the first and the last 16, some bytes moved twice; more 16 at a time first.
        if (size > 32)
            for (std::size_t at = 16; at + 16 < size; at += 16) move(at, Sixteen{});
        move(0, Sixteen{});
        move(size - 16, Sixteen{});
    } else if (size >= 8) {
        move(0, std::uint64_t{});
        move(size - 8, std::uint64_t{});
    } else if (size >= 4) {
        move(0, std::uint32_t{});
        move(size - 4, std::uint32_t{});
    } else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// Each block is loaded once for the copy and the check.
[[gnu::always_inline]] inline bool copyPrintable(char* to, const char* from, std::size_t size) {
    const __m128i space = _mm_set1_epi8(32);
    int outside = 0;
    const auto load16 = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)); };
    const auto store16 = [&](std::size_t at, __m128i chunk) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), chunk);
    };
    if (size >= 16) {
        __m128i all = _mm_setzero_si128();
        const __m128i erase = _mm_set1_epi8(127);
        const auto check = [&](__m128i chunk) {
            all = _mm_or_si128(all, _mm_or_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpeq_epi8(chunk, erase)));
        };
        std::size_t at = 0;
        for (; at + 16 <= size; at += 16) {
            const __m128i chunk = load16(at);
            check(chunk);
            store16(at, chunk);
        }
        // The rest as the last 16, some bytes moved twice.
        if (at < size) {
            const __m128i chunk = load16(size - 16);
            check(chunk);
            store16(size - 16, chunk);
        }
        outside = _mm_movemask_epi8(all);
    } else if (size >= 8) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + size - 8));
        outside = vectorScan::outsidePrintable(_mm_unpacklo_epi64(low, high));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + size - 8), high);
    } else if (size >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, from, 4);
        std::memcpy(&high, from + size - 4, 4);
        // The upper half blanks, which are printable.
        outside = vectorScan::outsidePrintable(_mm_unpacklo_epi64(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(low)), _mm_cvtsi32_si128(static_cast<int>(high))),
            space));
        std::memcpy(to, &low, 4);
        std::memcpy(to + size - 4, &high, 4);
    } else if (size > 0) {
        // One, two or three bytes as the first, middle and last, with a blank to make four, and
        // those four in every quarter of the block.
        const auto first = static_cast<unsigned char>(from[0]);
        const auto middle = static_cast<unsigned char>(from[size / 2]);
        const auto last = static_cast<unsigned char>(from[size - 1]);
        const int four = first | middle << 8 | last << 16 | ' ' << 24;
        outside = vectorScan::outsidePrintable(_mm_set1_epi32(four));
        to[0] = static_cast<char>(first);
        to[size / 2] = static_cast<char>(middle);
        to[size - 1] = static_cast<char>(last);
    }
    return outside == 0;
}

#else

using plainScan::allPrintable;
using plainScan::compareShort;
using plainScan::equalShort;
using plainScan::copyPrintable;
using plainScan::copyShort;
using plainScan::findInSet;
using plainScan::windowMaskRun;
using plainScan::windowMasks;

#endif

}  // namespace agendum
