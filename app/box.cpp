/*
 * Builds a framed text box as finished strings and only then prints them, so that the printing
 * step can treat the last row apart from the rows above it.
 */
#include "app/box.h"

namespace agendum {

namespace {

constexpr char horizontal = static_cast<char>(205);
constexpr char vertical = static_cast<char>(186);
constexpr char topLeft = static_cast<char>(201), topRight = static_cast<char>(187);
constexpr char bottomLeft = static_cast<char>(200), bottomRight = static_cast<char>(188);

}  // namespace

std::vector<std::string> boxRows(const std::vector<std::string_view>& inner) {
    // Without inner rows front() must not be called; the box is then just its two corner rows.
    const std::string rule(inner.empty() ? 0 : inner.front().size(), horizontal);
    std::vector<std::string> rows{topLeft + rule + topRight};
    for (std::string_view text : inner) rows.push_back(vertical + std::string(text) + vertical);
    rows.push_back(bottomLeft + rule + bottomRight);
    return rows;
}

void printBox(Console& console, const std::vector<std::string_view>& inner) {
    const std::vector<std::string> rows = boxRows(inner);
    // boxRows gives at least two rows, so back() is valid.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) console.printLine(rows[i]);
    console.printText(rows.back());
}

}  // namespace agendum
