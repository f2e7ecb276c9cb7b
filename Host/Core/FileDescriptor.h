#pragma once
// Ownership of a POSIX file descriptor, and the unnamed temporary files built on it.
#include <string>
#include <utility>

#pragma GCC visibility push(default)

namespace Quilex::Core {

// Closes the descriptor it holds when destroyed; movable, not copyable.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    void Reset();

private:
    int m_fd = -1;
};

// A new temporary file that has no name in any folder, open for reading and writing:
// nothing can redirect it, and nothing of it outlives the process, however the process
// ends. Made with O_TMPFILE in the system temp folder; where the file system lacks
// that, the file is created exclusively and its name removed at once. Throws
// Core::IOException when no file can be created.
FileDescriptor CreateUnnamedTempFile();

// A path that opens the file behind `fd` of this process again ("/proc/self/fd/N").
std::string DescriptorPath(int fd);

// Writes all of `size` bytes to `fd`, retrying short writes; false on failure (errno set).
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace Quilex::Core

#pragma GCC visibility pop
