#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace agendum {

// size bytes from from to to, in a few moves in place of a call: the texts of a line are short.
[[gnu::always_inline]] inline void copyShort(char* to, const char* from, std::size_t size) {
    const auto move = [&](std::size_t at, auto block) {
        std::memcpy(&block, from + at, sizeof block);
        std::memcpy(to + at, &block, sizeof block);
    };
    if (size >= 16) {
        struct Sixteen {
            char bytes[16];
        };
        std::size_t at = 0;
        for (; at + 16 <= size; at += 16) move(at, Sixteen{});
        // The rest as the last 16, some bytes moved twice.
        if (at < size) move(size - 16, Sixteen{});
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

}  // namespace agendum
