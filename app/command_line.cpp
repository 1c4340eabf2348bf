#include "app/command_line.h"

#include "platform/run_error.h"
#include "platform/text.h"

namespace agendum {

namespace {

// What is said on standard error when the command text holds one to three words.
constexpr const char* fourWordsNote = "give no words or all four: FOREGROUND BACKGROUND SOUND FILE";

// Takes the word up to the first blank off the front of commandText, and the blanks after it.
std::string cutWord(std::string& commandText) {
    const int blank = findText(commandText, " ");
    if (blank == 0) fail(ErrorNumber::IllegalFunctionCall, fourWordsNote);
    std::string word = leftPart(commandText, blank - 1);
    commandText = trimLeading(midPart(commandText, blank + 1));
    return word;
}

// "R" draws a colour below limit; any other word gives the number it begins with (0 if none).
float colourOf(const std::string& word, float limit, RandomGenerator& random) {
    if (word == "R") return toSingle(floorOf(random.randomNumber() * limit));
    return toSingle(numericValue(word));
}

// The four words as typed, from the arguments as the shell handed them over.
std::vector<std::string> typedWords(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 4) return {arguments.begin(), arguments.begin() + 4};
    std::string commandText;
    for (std::size_t i = 0; i < arguments.size(); ++i) commandText += (i == 0 ? "" : " ") + arguments[i];
    commandText = trimLeading(commandText);
    if (commandText.empty()) commandText = defaultCommandText;
    std::vector<std::string> words;
    for (int word = 1; word <= 3; ++word) words.push_back(cutWord(commandText));
    // Everything from the blank after the fourth word on is ignored.
    const int blank = findText(commandText, " ");
    words.push_back(blank == 0 ? commandText : leftPart(commandText, blank - 1));
    return words;
}

}  // namespace

SavedColours readSavedColours(Console& console) {
    const int attribute = console.cellAttribute(1, 1);
    return SavedColours{static_cast<float>(attribute % 16), static_cast<float>(attribute / 16)};
}

RunSettings parseCommandLine(const std::vector<std::string>& arguments, RandomGenerator& random) {
    const std::vector<std::string> words = typedWords(arguments);
    RunSettings settings;
    settings.foreground = colourOf(upperCase(words[0]), 16, random);
    settings.background = colourOf(upperCase(words[1]), 8, random);
    // Only the foreground is redrawn, even when both were given on the command line.
    while (settings.foreground == settings.background)
        settings.foreground = toSingle(floorOf(random.randomNumber() * 16.0f));
    settings.soundWord = upperCase(words[2]);
    settings.reminderFileName = upperCase(words[3]);
    settings.typedFileName = words[3];
    return settings;
}

void useChosenColours(Console& console, const RunSettings& settings) {
    console.setColours(settings.foreground, settings.background);
}

void useSavedColours(Console& console, const SavedColours& savedColours) {
    console.setColours(savedColours.savedForeground, savedColours.savedBackground);
}

}  // namespace agendum
