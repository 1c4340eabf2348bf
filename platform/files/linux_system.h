#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/files/system_services.h"
#include "platform/terminal/signals.h"

namespace agendum {

// The machine's clock, arguments and file system. Names resolve case-insensitively, component
// by component; errno becomes the error numbers of the run.
class LinuxSystem : public SystemServices {
public:
    // The wait for a lock watches pauseWatch (the keyboard) when there is one.
    LinuxSystem(int argc, char** argv, PauseWatch* pauseWatch = nullptr);
    std::string dateText() override;
    std::vector<std::string> commandLineWords() override;
    float clockSeconds() override;

    std::string resolveName(std::string_view name, NameMatch last = NameMatch::AnyOwner) override;
    std::unique_ptr<SystemFile> openSystemFile(std::string_view name, FileAccess access,
                                               const FileReaders& readers = {}) override;
    bool nothingAt(std::string_view name) override;
    bool sameFile(std::string_view resolvedA, std::string_view resolvedB) override;
    void checkOverwritable(std::string_view name) override;
    void checkReplaceable(std::string_view name) override;
    std::unique_ptr<StagedFile> stageReplacement(std::string_view name) override;
    std::unique_ptr<FileLock> lockFile(std::string_view name, const std::function<void()>& onWait) override;
    void commandStarted(std::string_view) override {}
    void addNote(std::string note) override { notes_.push_back(std::move(note)); }
    std::vector<std::string> takeNotes() override { return std::exchange(notes_, {}); }

private:
    std::vector<std::string> commandLineWords_;
    std::vector<std::string> notes_;
    PauseWatch* pauseWatch_;
};

}  // namespace agendum
