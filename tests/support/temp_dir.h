#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agendum {

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "agendum");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The full path of a name in the directory.
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void writeFile(std::string_view name, std::string_view bytes) const;
    // The bytes of a file in the directory, or nothing when it does not exist.
    std::optional<std::string> readFile(std::string_view name) const;
    // The names in the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// The same for any path.
void writeFileBytes(const std::string& path, std::string_view bytes);
std::optional<std::string> readFileBytes(const std::string& path);
std::vector<std::string> directoryEntries(const std::string& path);

}  // namespace agendum
