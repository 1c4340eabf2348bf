#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace agendum {

// Turns the bytes a terminal sends into key texts: UTF-8 into CP437 characters, escape sequences
// of xterm-like terminals and the Linux console into character 0 and the PC scan code ("\0;" for F1).
class KeyDecoder {
public:
    // Adds bytes read from the terminal.
    void feed(std::string_view bytes);
    // The next complete key, if any. A key that has no CP437 character yields refusedKey.
    std::optional<std::string> nextKey();
    // True when the bytes held so far could still become a longer key (a lone ESC so far).
    bool pending() const;
    // No more bytes will come soon (a pause after ESC, or the end of input): what is held is a key.
    std::optional<std::string> flushPending();

    // A typed character with no CP437 equivalent; the keyboard rings the bell and drops it.
    static const std::string refusedKey;

private:
    std::string bytes_;
};

}  // namespace agendum
