#pragma once
#include <functional>
#include <string_view>

#include "platform/run_error.h"

// Helpers shared by the tests.
namespace agendum {

// The number of the error an action raises, or 0 when it raises none.
inline int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RunError& error) {
        return static_cast<int>(error.number);
    }
    return 0;
}

// How many times part occurs in text, overlapping occurrences included.
inline int occurrences(std::string_view text, std::string_view part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

}  // namespace agendum
