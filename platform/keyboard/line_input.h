#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/keyboard/keyboard.h"

namespace agendum {

// The line's one text item, or nothing when the line is refused (an unquoted comma, text after
// a closing quote).
std::optional<std::string> parseLineItem(std::string_view line);

// Writes prompt and "? ", edits one line (echo, 255 characters, Backspace, Delete, Left, Right,
// Home, End), and returns its item; a refused line shows "Redo from start" and asks again.
// Ctrl-C throws BreakRequested. A character of refused is not taken: the bell rings for it.
std::string askLine(Console& console, Keyboard& keyboard, std::string_view prompt, std::string_view refused = {});

}  // namespace agendum
