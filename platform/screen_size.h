#pragma once

namespace agendum {

// The console the program is laid out for: 25 rows of 80 cells, the text area rows 1 to 24.
inline constexpr int screenRows = 25;
inline constexpr int screenColumns = 80;

}  // namespace agendum
