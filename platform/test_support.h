#pragma once
#include <functional>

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

}  // namespace agendum
