#include "platform/files/copy_command.h"

#include <gtest/gtest.h>

#include "platform/files/file_table.h"
#include "platform/files/memory_system.h"
#include "platform/run_error.h"
#include "tests/support/test_support.h"

namespace agendum {
namespace {

// Each case runs with the replacement of DEST staged from SRC, as a rewrite pass leaves it.
TEST(Shell, Commands) {
    struct Case {
        std::string command;
        int error;
        const char* output;
        bool copied;
    } cases[] = {
        {"copy SRC DEST", 0, "        1 file(s) copied.", true},
        {"copy src dest >nul", 0, "", true},
        {"COPY SRC DEST>NUL", 0, "", true},
        {"copy  SRC   DEST  ", 0, "        1 file(s) copied.", true},
        {"copy SRC " + std::string(115, 'D'), 75, "", false},  // 124 characters, another destination
        {"copy SRC " + std::string(116, 'D'), 5, "", false},
        {"copy SRC " + std::string(111, 'D') + " >nul", 5, "", false},
        {"del SRC", 5, "", false},
        {"copy SRC", 5, "", false},
        {"copy SRC DEST EXTRA", 5, "", false},
        {"", 5, "", false},
        // Only the staged bytes ever replace a file: a copy of anything else is refused.
        {"copy OTHER DEST", 75, "", false},
        {"copy SRC OTHER", 75, "", false},
    };
    for (const Case& c : cases) {
        MemorySystem system;
        system.setFile("DEST", "old\r\n");
        system.setFile("OTHER", "other\r\n");
        FileTable files(system);
        files.openStaging("SRC", 2, "DEST");
        files.writeText(2, "a\r\nb\r\n");
        files.closeAllFiles();
        std::string_view output;
        EXPECT_EQ(errorOf([&] { output = runCopyCommand(c.command, system, files); }), c.error) << c.command;
        EXPECT_EQ(output, c.output) << c.command;
        EXPECT_EQ(system.file("DEST"), c.copied ? "a\r\nb\r\n" : "old\r\n") << c.command;
        EXPECT_EQ(system.file("OTHER"), "other\r\n") << c.command;
        EXPECT_EQ(system.shellCommands(), std::vector<std::string>{c.command});
    }
}

TEST(Shell, CopyToAReadOnlyFileChangesNothing) {
    MemorySystem system;
    system.setFile("RO", "old\r\n");
    system.makeReadOnly("RO");
    FileTable files(system);
    files.openStaging("SRC", 2, "RO");
    files.writeLine(2, "x");
    files.closeAllFiles();
    EXPECT_EQ(errorOf([&] { (void)runCopyCommand("copy SRC ro", system, files); }), 75);
    EXPECT_EQ(system.file("RO"), "old\r\n");
}

// Another user, sharing the folder of the scratch file, puts a case twin of it in its place after
// the pass: the reminder file still gets this pass's lines, not the twin's.
TEST(Shell, CopyCommitsTheStagedReplacementNotTheSourceBytes) {
    MemorySystem system;
    system.setFile("DATES", "a\r\n");
    FileTable files(system);
    files.openStaging("{temp}.{x}", 2, "DATES");
    files.writeLine(2, "mine");
    files.closeAllFiles();
    system.removeFile("{temp}.{x}");
    system.setFile("{TEMP}.{X}", "theirs\r\n");
    EXPECT_EQ(runCopyCommand("copy {temp}.{x} DATES", system, files), "        1 file(s) copied.");
    EXPECT_EQ(system.file("DATES"), "mine\r\n");
}

}  // namespace
}  // namespace agendum
