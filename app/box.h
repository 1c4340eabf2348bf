#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace agendum {

// The rows of a box in code page 437's double lines (codes 186, 187, 188, 200, 201, 205) around
// inner rows that all have the width of the first.
std::vector<std::string> boxRows(const std::vector<std::string_view>& inner);

// Prints the box in the current colours. Its last row gets no line end: the caller switches the
// colours back first, so the row a line end may scroll in is blank in those colours.
void printBox(Console& console, const std::vector<std::string_view>& inner);

}  // namespace agendum
