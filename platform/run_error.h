#pragma once
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace agendum {

// The numbered errors of the run; each has its message in errorMessage.
enum class ErrorNumber : int {
    IllegalFunctionCall = 5,
    Overflow = 6,
    OutOfMemory = 7,
    OutOfStringSpace = 14,
    BadFileNameOrNumber = 52,
    FileNotFound = 53,
    BadFileMode = 54,
    FileAlreadyOpen = 55,
    DeviceIoError = 57,
    DiskFull = 61,
    InputPastEndOfFile = 62,
    BadFileName = 64,
    TooManyFiles = 67,
    PermissionDenied = 70,
    DiskNotReady = 71,
    DiskMediaError = 72,
    PathFileAccessError = 75,
    PathNotFound = 76,
    UnprintableError = 255,
};

// A failing primitive throws this; only the top level catches it, for the fatal report.
// The site is the segment:offset printed as the report's address.
struct RunError {
    ErrorNumber number;
    std::uint16_t segment;
    std::uint16_t offset;
    // What went wrong and where, in words for the person at the terminal, said on standard error
    // after the report ("dates.txt: No space left on device"); empty when nothing more is known.
    std::string detail{};
};

// Ctrl-C in a prompted input, or a break while a note is awaited: the break report follows.
struct BreakRequested {};
// endProgram, a menu key other than A, R or D, or the end of a scripted input: a normal end.
struct ProgramEnd {};
// SIGTERM or SIGHUP: the program unwinds, puts the terminal back and ends by that signal.
struct SignalReceived {
    int signalNumber;
};

// A RunError whose site is the caller's file and line.
RunError runError(ErrorNumber number, std::string detail = {},
                  std::source_location where = std::source_location::current());
// Throws RunError; the site is taken from the caller's file and line.
[[noreturn]] void fail(ErrorNumber number, std::source_location where = std::source_location::current());
// The same, with the words that say what failed and where.
[[noreturn]] void fail(ErrorNumber number, std::string detail,
                       std::source_location where = std::source_location::current());

// "File not found" for 53; "Unprintable error" for a number without a message of its own.
std::string_view errorMessage(int number);

// The line for standard error after the fatal report: the detail, or the message and its
// number when the error carries none. No line end.
std::string failureNote(const RunError& error);

// "XXXX:XXXX" in upper-case hexadecimal.
std::string siteAddress(const RunError& error);

}  // namespace agendum
