#pragma once
#include <string>
#include <vector>

// The program's two boxes as the screen shows them, spelt out in code page 437 bytes.
namespace agendum {

// A double-line frame around rows that all have the width of the first.
inline std::vector<std::string> framed(const std::vector<std::string>& inner) {
    const std::string rule(inner.front().size(), '\xCD');
    std::vector<std::string> rows{"\xC9" + rule + "\xBB"};
    for (const std::string& text : inner) rows.push_back("\xBA" + text + "\xBA");
    rows.push_back("\xC8" + rule + "\xBC");
    return rows;
}

// The menu's six rows.
inline const std::vector<std::string> menuBox =
    framed({" Add a new date (A) ", " Remove a date  (R) ", " Display dates  (D) ", " Continue (C,space) "});

// The title box's rows; the credit line is the program's own, 24 characters wide.
inline std::vector<std::string> titleBox(const std::string& credit) {
    return framed({"      AGENDUM V2.1      ", credit});
}

}  // namespace agendum
