#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/random.h"

namespace agendum {

struct RunSettings {
    float foreground = 0;
    float background = 0;
    std::string soundWord;
    std::string reminderFileName;
    // The same name as it was typed, before the upper-casing: the name said back to the user.
    std::string typedFileName;
};

struct SavedColours {
    float savedForeground = 0;
    float savedBackground = 0;
};

inline constexpr std::string_view defaultCommandText = "R R S DATES.{X}";

// The attribute of row 1, column 1: MOD 16 and integer-divided by 16.
SavedColours readSavedColours(Console& console);
// Four or more arguments are the words themselves, each upper-cased, the fourth the file name
// whole, blanks and all. Fewer are joined by blanks into one command text, which is cut at its
// blanks (so one argument may hold all four words); fewer than four words there is RunError 5.
RunSettings parseCommandLine(const std::vector<std::string>& arguments, RandomGenerator& random);
void useChosenColours(Console& console, const RunSettings& settings);
void useSavedColours(Console& console, const SavedColours& savedColours);

}  // namespace agendum
