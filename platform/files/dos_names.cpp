/*
 * Compares names byte by byte through one case fold that ignores the locale.
 */
#include "platform/files/dos_names.h"

#include <algorithm>

namespace agendum {

char foldedLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameLetters(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal reads a.size() bytes from b unchecked.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return foldedLetter(x) == foldedLetter(y);
           });
}

}  // namespace agendum
