/*
 * Builds the errors thrown during a run and turns them into text. Both fail overloads go through
 * runError, which packs the call site into two 16-bit numbers, a hash of the file name and the
 * line. siteAddress prints that pair, while failureNote prefers the error's own detail and falls
 * back on errorMessage.
 */
#include "platform/run_error.h"

#include <cstdio>
#include <utility>

namespace agendum {

namespace {

// FNV-1a over the file's base name, folded to 16 bits: the same file gives the same segment in
// every build, wherever the sources were compiled from.
std::uint16_t fileSegment(std::string_view path) {
    // Either separator ends the directory part; without one the whole path is hashed.
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // Folding lets the high half count too: 12345678 hexadecimal gives 1234 XOR 5678 = 444C. Two
    // files can still share a segment.
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

}  // namespace

// The site is handed on explicitly; left to its default it would name this line, not the caller's.
void fail(ErrorNumber number, std::source_location where) { fail(number, std::string(), where); }

RunError runError(ErrorNumber number, std::string detail, std::source_location where) {
    return RunError{number, fileSegment(where.file_name()), static_cast<std::uint16_t>(where.line()),
                    std::move(detail)};
}

void fail(ErrorNumber number, std::string detail, std::source_location where) {
    throw runError(number, std::move(detail), where);
}

std::string_view errorMessage(int number) {
    // The enum's underlying type is int, so a number without an enumerator converts safely and
    // falls through to the final return.
    switch (static_cast<ErrorNumber>(number)) {
    case ErrorNumber::IllegalFunctionCall: return "Illegal function call";
    case ErrorNumber::Overflow: return "Overflow";
    case ErrorNumber::OutOfMemory: return "Out of memory";
    case ErrorNumber::OutOfStringSpace: return "Out of string space";
    case ErrorNumber::BadFileNameOrNumber: return "Bad file name or number";
    case ErrorNumber::FileNotFound: return "File not found";
    case ErrorNumber::BadFileMode: return "Bad file mode";
    case ErrorNumber::FileAlreadyOpen: return "File already open";
    case ErrorNumber::DeviceIoError: return "Device I/O error";
    case ErrorNumber::DiskFull: return "Disk full";
    case ErrorNumber::InputPastEndOfFile: return "Input past end of file";
    case ErrorNumber::BadFileName: return "Bad file name";
    case ErrorNumber::TooManyFiles: return "Too many files";
    case ErrorNumber::PermissionDenied: return "Permission denied";
    case ErrorNumber::DiskNotReady: return "Disk not ready";
    case ErrorNumber::DiskMediaError: return "Disk-media error";
    case ErrorNumber::PathFileAccessError: return "Path/File access error";
    case ErrorNumber::PathNotFound: return "Path not found";
    case ErrorNumber::UnprintableError: break;
    }
    return "Unprintable error";
}

std::string failureNote(const RunError& error) {
    if (!error.detail.empty()) return error.detail;
    const int number = static_cast<int>(error.number);
    return std::string(errorMessage(number)) + " (error " + std::to_string(number) + ")";
}

std::string siteAddress(const RunError& error) {
    // Two groups of four digits, the colon and the terminating null fill the 10 bytes exactly.
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(error.segment),
                  static_cast<unsigned>(error.offset));
    return address;
}

}  // namespace agendum
