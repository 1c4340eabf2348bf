#include "app/command_line.h"

#include "platform/run_error.h"
#include "platform/text.h"

namespace agendum {

namespace {

// Takes the word up to the first blank off the front of commandText, and the blanks after it.
std::string cutWord(std::string& commandText) {
    const int blank = findText(commandText, " ");
    if (blank == 0) fail(ErrorNumber::IllegalFunctionCall);
    std::string word = leftPart(commandText, blank - 1);
    commandText = trimLeading(midPart(commandText, blank + 1));
    return word;
}

// "R" draws a colour below limit; any other word gives the number it begins with (0 if none).
float colourOf(const std::string& word, float limit, RandomGenerator& random) {
    if (word == "R") return toSingle(floorOf(random.randomNumber() * limit));
    return toSingle(numericValue(word));
}

}  // namespace

SavedColours readSavedColours(Console& console) {
    const int attribute = console.cellAttribute(1, 1);
    return SavedColours{static_cast<float>(attribute % 16), static_cast<float>(attribute / 16)};
}

RunSettings parseCommandLine(std::string_view commandLineText, RandomGenerator& random) {
    std::string commandText = trimLeading(upperCase(commandLineText));
    if (commandText.empty()) commandText = defaultCommandText;

    RunSettings settings;
    settings.foreground = colourOf(cutWord(commandText), 16, random);
    settings.background = colourOf(cutWord(commandText), 8, random);
    // Only the foreground is redrawn, even when both were given on the command line.
    while (settings.foreground == settings.background)
        settings.foreground = toSingle(floorOf(random.randomNumber() * 16.0f));
    settings.soundWord = cutWord(commandText);
    const int blank = findText(commandText, " ");
    settings.reminderFileName = blank == 0 ? commandText : leftPart(commandText, blank - 1);
    return settings;
}

void useChosenColours(Console& console, const RunSettings& settings) {
    console.setColours(settings.foreground, settings.background);
}

void useSavedColours(Console& console, const SavedColours& savedColours) {
    console.setColours(savedColours.savedForeground, savedColours.savedBackground);
}

}  // namespace agendum
