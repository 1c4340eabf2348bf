#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_services.h"

namespace agendum {

// Files in a map, a settable date, command line and clock, and a record of shell commands.
// Names resolve case-insensitively as on the real machine.
class MemorySystem : public SystemServices {
public:
    std::string dateText() override { return date_; }
    std::string commandLineText() override { return commandLine_; }
    float clockSeconds() override { return clock_; }

    void setDate(std::string mmDdYyyy) { date_ = std::move(mmDdYyyy); }
    void setCommandLine(std::string text) { commandLine_ = std::move(text); }
    void setClock(float seconds) { clock_ = seconds; }
    void setFile(const std::string& name, std::string bytes);
    // The bytes of a file, or nothing when it does not exist.
    std::optional<std::string> file(const std::string& name) const;
    void makeReadOnly(const std::string& name);
    const std::vector<std::string>& shellCommands() const { return shellCommands_; }

private:
    std::string date_ = "06-15-1990";
    std::string commandLine_;
    float clock_ = 0;
    std::vector<std::string> shellCommands_;
};

}  // namespace agendum
