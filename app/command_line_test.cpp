#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/memory_console.h"
#include "platform/run_error.h"

namespace agendum {
namespace {

// From the starting state 1280 the generator's first states are (s * 16598013 + 12820163) mod 2^24:
//   1544131 (178FC3), 6536058 (63BB7A), 16176213 (F6D455).
// floorOf(r * 16) is the state's top four bits: 1, 6, 15; floorOf(r * 8) its top three: 0, 3, 7.
constexpr std::uint32_t stateAfterDraws[] = {1280, 1544131, 6536058, 16176213};

// The error number and its words for standard error, when the arguments are refused.
std::optional<std::pair<int, std::string>> parseError(const std::vector<std::string>& arguments) {
    RandomGenerator random;
    try {
        parseCommandLine(arguments, random);
    } catch (const RunError& error) {
        return std::pair(static_cast<int>(error.number), failureNote(error));
    }
    return std::nullopt;
}

TEST(CommandLine, ReadSavedColours) {
    struct Case { unsigned char attribute; float foreground, background; } cases[] = {
        {31, 15, 1}, {7, 7, 0}, {0, 0, 0}, {0x9E, 14, 9}, {255, 15, 15},  // a set blink bit gives 8 and above
    };
    for (const Case& c : cases) {
        MemoryConsole console(1, c.attribute);
        const SavedColours saved = readSavedColours(console);
        EXPECT_EQ(saved.savedForeground, c.foreground) << int(c.attribute);
        EXPECT_EQ(saved.savedBackground, c.background) << int(c.attribute);
    }
}

// One argument that holds the whole command line, cut at its blanks.
TEST(CommandLine, Words) {
    struct Case {
        const char* commandLine; float foreground, background; const char* soundWord, *fileName; int draws;
    } cases[] = {
        {"7 1 S NOTES.TXT", 7, 1, "S", "NOTES.TXT", 0},
        {"7 1 s notes.txt", 7, 1, "S", "NOTES.TXT", 0},               // upper-cased first
        {"   7    1  S     NOTES.TXT", 7, 1, "S", "NOTES.TXT", 0},    // runs of blanks count as one
        {"7 1 S NOTES.TXT FIFTH SIXTH", 7, 1, "S", "NOTES.TXT", 0},   // further words are ignored
        {"7 1 S NOTES.TXT ", 7, 1, "S", "NOTES.TXT", 0},
        {"7 1 S ", 7, 1, "S", "", 0},                                  // an empty name is left to the open
        {"7 1 SOUND F", 7, 1, "SOUND", "F", 0},
        {"BLUE 3 X F", 0, 3, "X", "F", 0},                             // not a number: colour 0
        {"12abc 2.5 X F", 12, 2.5, "X", "F", 0},                       // the number a word begins with
        {"7\t1 2 S F", 71, 2, "S", "F", 0},                            // a tab belongs to the word
        {"20 1 S F", 20, 1, "S", "F", 0},                              // no range test here
        {"R R S F", 1, 3, "S", "F", 2},                                // draws 1 (of 16), then 3 (of 8)
        {"RED 3 S F", 0, 3, "S", "F", 0},                              // only R itself draws
        {"R 6 S F", 1, 6, "S", "F", 1},
        {"6 R S F", 6, 0, "S", "F", 1},
        {"R 1 S F", 6, 1, "S", "F", 2},                                // drew 1, equal, redrawn to 6
        {"7 7 X NOTES.TXT", 1, 7, "X", "NOTES.TXT", 1},                // a given foreground is redrawn too
        {"1 1 X F", 6, 1, "X", "F", 2},                                // redrawn while equal: 1, then 6
        {"", 1, 3, "S", "DATES.{X}", 2},                               // "R R S DATES.{X}"
        {"     ", 1, 3, "S", "DATES.{X}", 2},
    };
    for (const Case& c : cases) {
        RandomGenerator random;
        const RunSettings settings = parseCommandLine({c.commandLine}, random);
        EXPECT_EQ(settings.foreground, c.foreground) << '"' << c.commandLine << '"';
        EXPECT_EQ(settings.background, c.background) << '"' << c.commandLine << '"';
        EXPECT_EQ(settings.soundWord, c.soundWord) << '"' << c.commandLine << '"';
        EXPECT_EQ(settings.reminderFileName, c.fileName) << '"' << c.commandLine << '"';
        EXPECT_EQ(random.state(), stateAfterDraws[c.draws]) << '"' << c.commandLine << '"';
    }
}

TEST(CommandLine, DefaultDrawsDifferentColoursInRange) {
    for (int seed = 0; seed < 500; ++seed) {
        RandomGenerator random;
        random.seedRandom(static_cast<float>(seed) * 172.8f);
        const RunSettings settings = parseCommandLine({}, random);
        EXPECT_TRUE(settings.foreground >= 0 && settings.foreground <= 15) << seed;
        EXPECT_TRUE(settings.background >= 0 && settings.background <= 7) << seed;
        EXPECT_EQ(settings.foreground, static_cast<int>(settings.foreground)) << seed;
        EXPECT_EQ(settings.background, static_cast<int>(settings.background)) << seed;
        EXPECT_NE(settings.foreground, settings.background) << seed;
        EXPECT_EQ(settings.soundWord, "S");
        EXPECT_EQ(settings.reminderFileName, "DATES.{X}");
    }
}

// Four or more arguments are the words themselves; fewer are joined and cut as one text.
TEST(CommandLine, EachOfFourArgumentsIsOneWord) {
    struct Case {
        std::vector<std::string> arguments; float foreground, background; const char* soundWord, *fileName, *typed;
    } cases[] = {
        {{"7", "1", "X", "my dates.txt"}, 7, 1, "X", "MY DATES.TXT", "my dates.txt"},  // blanks and all
        {{"7", "1", "s", " Notes.txt "}, 7, 1, "S", " NOTES.TXT ", " Notes.txt "},
        {{"7", "1", "X", "a b", "fifth", "sixth"}, 7, 1, "X", "A B", "a b"},           // further words ignored
        {{"7", "1", "X", ""}, 7, 1, "X", "", ""},                                      // left to the open
        {{" 7", "1 2", "S", "F"}, 7, 12, "S", "F", "F"},                               // a number's blanks skipped
        {{"7 1 x my dates.txt"}, 7, 1, "X", "MY", "my"},                               // one argument: cut
        {{"7 1", "X", "my dates.txt"}, 7, 1, "X", "MY", "my"},                         // three: joined, then cut
        {{}, 1, 3, "S", "DATES.{X}", "DATES.{X}"},
    };
    for (const Case& c : cases) {
        const std::string name = testing::PrintToString(c.arguments);
        RandomGenerator random;
        const RunSettings settings = parseCommandLine(c.arguments, random);
        EXPECT_EQ(settings.foreground, c.foreground) << name;
        EXPECT_EQ(settings.background, c.background) << name;
        EXPECT_EQ(settings.soundWord, c.soundWord) << name;
        EXPECT_EQ(settings.reminderFileName, c.fileName) << name;
        EXPECT_EQ(settings.typedFileName, c.typed) << name;
    }
}

TEST(CommandLine, TooFewWordsIsIllegalFunctionCall) {
    const std::pair<int, std::string> fewerThanFour{5, "give no words or all four: FOREGROUND BACKGROUND SOUND FILE"};
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"7"}, {"7 1"}, {"7 1 S"}, {"  7   1   S"}, {"DATES.{X}"}, {"7", "1"}, {"7", "1", "S"}, {"7 1", "S"}})
        EXPECT_EQ(parseError(arguments), fewerThanFour) << testing::PrintToString(arguments);
    EXPECT_EQ(parseError({"1E39 1 S F"}), std::pair(6, std::string("Overflow (error 6)")));  // beyond a colour's real
}

TEST(CommandLine, ChosenAndSavedColours) {
    MemoryConsole console(1, 0x1E);
    const SavedColours saved = readSavedColours(console);
    RunSettings settings;
    settings.foreground = 4;
    settings.background = 7;
    useChosenColours(console, settings);
    console.printText("a");
    useSavedColours(console, saved);
    console.printText("b");
    EXPECT_EQ(console.rowText(1), "ab");
    EXPECT_EQ(console.attributeAt(1, 1), 0x74);
    EXPECT_EQ(console.attributeAt(1, 2), 0x1E);

    settings.background = 20;  // the console refuses it, at the switch
    try {
        useChosenColours(console, settings);
        ADD_FAILURE() << "background 20 accepted";
    } catch (const RunError& error) {
        EXPECT_EQ(error.number, ErrorNumber::IllegalFunctionCall);
    }
}

}  // namespace
}  // namespace agendum
