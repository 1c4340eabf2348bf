#pragma once
#include <cstdio>
#include <cstdlib>

namespace agendum {

// A broken invariant ends the run at once, so libFuzzer keeps the input and the replay fails.
inline void fuzzCheck(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace agendum
