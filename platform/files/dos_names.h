#pragma once
#include <string_view>

// How DOS compares file names, the same on the real machine and in memory.
namespace agendum {

// A to Z as a to z; every other byte as it is.
char foldedLetter(char c);
// The same name without regard to the case of its letters.
bool sameLetters(std::string_view a, std::string_view b);

}  // namespace agendum
