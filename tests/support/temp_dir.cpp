/*
 * Gives a test its own directory on disk and byte-exact file access. The constructor creates the
 * directory and the destructor deletes the tree, while the members between them only join a name
 * to the path and hand over to the free functions. Those work on any path and share no state.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace agendum {

TempDir::TempDir(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so pattern then
    // holds the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::writeFile(std::string_view name, std::string_view bytes) const { writeFileBytes(file(name), bytes); }

std::optional<std::string> TempDir::readFile(std::string_view name) const { return readFileBytes(file(name)); }

std::vector<std::string> TempDir::entries() const { return directoryEntries(path_); }

void writeFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> readFileBytes(const std::string& path) {
    // Opening at the end makes tellg give the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size < 0) return std::string(std::istreambuf_iterator<char>(in), {});
    // In one read: a character at a time is slow in a sanitizer build on the large files of the tests.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace agendum
