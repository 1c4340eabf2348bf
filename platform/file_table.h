#pragma once
#include <string>
#include <string_view>

#include "platform/system_services.h"

namespace agendum {

// Numbered text files 1 to 255 in modes "i", "o" and "a", with CR LF lines, Ctrl-Z ends and
// buffered writes, on top of SystemServices. Every misuse is a RunError (52, 53, 54, 55, 62, ...).
class FileTable {
public:
    explicit FileTable(SystemServices& system);
    ~FileTable();
    void openFile(std::string_view name, std::string_view mode, double number);
    bool atEndOfFile(double number);
    std::string readLine(double number);
    void writeText(double number, std::string_view text);
    void writeLine(double number, std::string_view text);
    void closeAllFiles();
    // ? and * match any character and any run of characters; each match is deleted.
    void deleteFile(std::string_view name);

private:
    SystemServices& system_;
};

}  // namespace agendum
