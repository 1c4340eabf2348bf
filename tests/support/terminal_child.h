#pragma once
#include <termios.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A body run in a child on a pseudo-terminal, for the tests of the real terminal's parts.
namespace agendum {

using Environment = std::vector<std::pair<const char*, const char*>>;

struct ChildRun {
    std::string output;  // what the child wrote before its report
    std::string report;  // what the body returned
    int status = -1;
    bool timedOut = false;
    termios finalTermios{};
};

// Runs body in a child whose standard input and output are a 25 x 80 pseudo-terminal (or a pipe
// and /dev/null), with TERM=xterm and the environment given. The child's output is collected;
// reply is typed once the cursor is asked for.
ChildRun runInChild(bool onTerminal, const Environment& environment, const std::function<std::string()>& body,
                    const std::string& reply = "");

// The console's output after the cursor question, which a pseudo-terminal run always begins with.
std::string afterQuestion(const std::string& output);

}  // namespace agendum
