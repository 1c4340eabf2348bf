/*
 * Drives the command interpreter against an in-memory machine and console, then compares the error
 * number, the console text and the file bytes left behind. A table covers parsing, the length
 * limit and failures; separate tests cover a new destination, a read-only one and a staged
 * replacement. Only the last passes a FileTable, which must hold the staged content before the
 * copy runs.
 */
#include "platform/files/shell.h"

#include <gtest/gtest.h>

#include "platform/console/memory_console.h"
#include "platform/files/memory_system.h"
#include "platform/run_error.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

TEST(Shell, Commands) {
    const std::string confirmation = "        1 file(s) copied.\n";
    const std::string longName(109, 'N');
    struct Case {
        std::string command;
        int error;
        const char* shown;
        // Whether DEST ends up with SRC's bytes, not whether the copy succeeded: the 124-character
        // row (9 + 115) succeeds but writes to a file named by the D's. With " >nul" the count is
        // 9 + 111 + 5 = 125, so the redirection counts towards the limit.
        bool copied;
    } cases[] = {
        {"copy SRC DEST", 0, "        1 file(s) copied.\n", true},
        {"copy src dest >nul", 0, "", true},
        {"COPY SRC DEST>NUL", 0, "", true},
        {"copy  SRC   DEST  ", 0, "        1 file(s) copied.\n", true},
        {"copy SRC " + std::string(115, 'D'), 0, "        1 file(s) copied.\n", false},  // 124 characters
        {"copy SRC " + std::string(116, 'D'), 5, "", false},
        {"copy SRC " + std::string(111, 'D') + " >nul", 5, "", false},
        {"del SRC", 5, "", false},
        {"copy SRC", 5, "", false},
        {"copy SRC DEST EXTRA", 5, "", false},
        {"", 5, "", false},
        {"copy MISSING DEST", 53, "", false},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a DEST overwritten by one command cannot hide a failure in the
        // next.
        MemorySystem system;
        MemoryConsole console;
        system.setFile("SRC", "a\r\nb\r\n");
        system.setFile("DEST", "old\r\n");
        EXPECT_EQ(errorOf([&] { runShellCommand(c.command, system, console); }), c.error) << c.command;
        EXPECT_EQ(console.transcript(), c.shown) << c.command;
        EXPECT_EQ(system.file("DEST"), c.copied ? "a\r\nb\r\n" : "old\r\n") << c.command;
        EXPECT_EQ(system.file("SRC"), "a\r\nb\r\n");
    }
}

TEST(Shell, CopyCreatesAMissingDestinationAndIsRecorded) {
    MemorySystem system;
    MemoryConsole console;
    system.setFile("SRC", "x\r\n");
    runShellCommand("copy SRC NEW >nul", system, console);
    EXPECT_EQ(system.file("NEW"), "x\r\n");
    // The record keeps the command whole, redirection included.
    EXPECT_EQ(system.shellCommands(), std::vector<std::string>{"copy SRC NEW >nul"});
}

TEST(Shell, CopyToAReadOnlyFileChangesNothing) {
    MemorySystem system;
    MemoryConsole console;
    system.setFile("SRC", "x\r\n");
    system.setFile("RO", "old\r\n");
    system.makeReadOnly("RO");
    // The lower-case name still reaches RO, so the refusal comes from the existing file.
    EXPECT_EQ(errorOf([&] { runShellCommand("copy SRC ro", system, console); }), 75);
    EXPECT_EQ(system.file("RO"), "old\r\n");
    EXPECT_EQ(console.transcript(), "");
}

TEST(Shell, CopyCommitsTheStagedReplacementNotTheSourceBytes) {
    MemorySystem system;
    MemoryConsole console;
    system.setFile("DATES", "a\r\n");
    FileTable files(system);
    files.openFile("{temp}.{x}", "o", 2);
    // Staged before the line is written, so that the replacement receives "mine" too; it outlasts
    // closeAllFiles and waits for the copy.
    files.stageReplacement(2, "DATES");
    files.writeLine(2, "mine");
    files.closeAllFiles();
    // Another program, sharing the scratch file, has written it since.
    system.setFile("{temp}.{x}", "theirs\r\n");
    // Source and destination match the staged pair; reading the source again would put "theirs" in
    // DATES.
    runShellCommand("copy {temp}.{x} DATES", system, console, files);
    EXPECT_EQ(system.file("DATES"), "mine\r\n");
    EXPECT_EQ(console.transcript(), "        1 file(s) copied.\n");
}

}  // namespace
}  // namespace agendum
