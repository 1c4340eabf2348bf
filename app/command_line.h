#pragma once
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/random.h"

namespace agendum {

struct RunSettings {
    float foreground = 0;
    float background = 0;
    std::string soundWord;
    std::string reminderFileName;
};

struct SavedColours {
    float savedForeground = 0;
    float savedBackground = 0;
};

inline constexpr std::string_view defaultCommandText = "R R S DATES.{X}";

// The attribute of row 1, column 1: MOD 16 and integer-divided by 16.
SavedColours readSavedColours(Console& console);
// Cuts the command text into the four words; fewer than four is RunError 5.
RunSettings parseCommandLine(std::string_view commandLineText, RandomGenerator& random);
void useChosenColours(Console& console, const RunSettings& settings);
void useSavedColours(Console& console, const SavedColours& savedColours);

}  // namespace agendum
