/*
 * Carries out a copy command inside the program, by committing a replacement that FileTable has
 * staged. The command is reported to SystemServices first, then parsed and only then committed, so
 * a malformed one is still reported but never reaches the files.
 */
#include "platform/files/copy_command.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/dos_names.h"
#include "platform/run_error.h"

namespace agendum {

namespace {

constexpr std::size_t longestCommand = 124;

struct CopyCommand {
    std::string source;
    std::string destination;
    bool quiet = false;
};

// "copy A B", optionally followed by ">nul" (with or without a blank before it).
CopyCommand parseCopy(std::string_view command) {
    // Counted before trimming, so trailing blanks and >nul use up the limit too.
    if (command.size() > longestCommand) fail(ErrorNumber::IllegalFunctionCall);
    CopyCommand copy;
    std::string_view rest = command;
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    constexpr std::string_view nul = ">nul";
    // The size is tested first, as a shorter text would make the start of substr wrap around.
    if (rest.size() >= nul.size() && sameLetters(rest.substr(rest.size() - nul.size()), nul)) {
        copy.quiet = true;
        rest.remove_suffix(nul.size());
    }
    std::vector<std::string_view> words;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // For the last word find gives npos, and min turns that into the rest of the text.
        const std::size_t end = std::min(rest.find(' '), rest.size());
        words.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // The count is tested first, so words[0] exists when it is read.
    if (words.size() != 3 || !sameLetters(words[0], "copy")) fail(ErrorNumber::IllegalFunctionCall);
    copy.source = words[1];
    copy.destination = words[2];
    return copy;
}

}  // namespace

std::string_view runCopyCommand(std::string_view command, SystemServices& system, FileTable& files) {
    system.commandStarted(command);
    const CopyCommand copy = parseCopy(command);
    if (!files.commitReplacement(copy.source, copy.destination)) fail(ErrorNumber::PathFileAccessError);
    return copy.quiet ? std::string_view() : std::string_view("        1 file(s) copied.");
}

}  // namespace agendum
