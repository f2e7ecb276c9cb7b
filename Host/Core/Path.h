#pragma once
// A file-system path held as UTF-8 text.
#include <cstdint>
#include <string>

#pragma GCC visibility push(default)

namespace Quilex {

class ioPath {
public:
    ioPath() = default;
    ioPath(std::string utf8) : m_path(std::move(utf8)) {}   // NOLINT: implicit on purpose
    ioPath(const char* utf8) : m_path(utf8 ? utf8 : "") {}  // NOLINT

    const std::string& utf8string() const { return m_path; }
    bool empty() const { return m_path.empty(); }
    // The extension with its dot (".mp4"), or "" when the last component has none.
    std::string extension() const;
    // The last path component.
    std::string filename() const;
    // Size in bytes of the file this path names, 0 when it cannot be read.
    uint64_t file_size() const;

    ioPath operator+(const std::string& suffix) const { return ioPath(m_path + suffix); }
    bool operator==(const ioPath& other) const = default;

private:
    std::string m_path;
};

namespace Core {
bool FileExists(const ioPath& path);
// True when the path names a directory (following symbolic links).
bool IsDirectory(const ioPath& path);
// Deletes a file; true when it is gone afterwards.
bool RemoveFile(const ioPath& path);
// Creates a new empty file with an unpredictable name in the system temp folder,
// ending in `extension` (with its dot, may be empty), exclusively (O_EXCL, mode 0600),
// and returns its path. Throws Core::IOException when no file can be created.
ioPath CreateTempFile(const std::string& extension);
// The file's creation time (birth time where the file system keeps it, else the
// modification time) as ISO 8601 UTC, "YYYY-MM-DDTHH:MM:SS.000000Z"; "" when unknown.
std::string GetFileCreationDateString(const ioPath& path);
}  // namespace Core

}  // namespace Quilex

#pragma GCC visibility pop
