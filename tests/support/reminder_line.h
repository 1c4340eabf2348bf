#pragma once
#include <string>
#include <string_view>

// Reminder file lines for the tests, spelt out byte by byte.
namespace agendum {

// Four fields, each followed by the separator byte 240, then the line end (CR LF unless given).
inline std::string reminderLine(std::string_view when, std::string_view message, std::string_view kind,
                                std::string_view from, std::string_view lineEnd = "\r\n") {
    std::string text;
    for (std::string_view field : {when, message, kind, from}) {
        text += field;
        text += '\xF0';
    }
    text += lineEnd;
    return text;
}

}  // namespace agendum
