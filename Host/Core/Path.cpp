/*
 * Splits path text into name and extension, queries and removes files, and creates temporary ones.
 * The name functions work on the text alone; the queries ask the system anew on each call and
 * report failure as 0, false or "", whereas failing to create a file throws. Both temporary-file
 * functions can end in the same exclusive create: one keeps the name and closes the descriptor,
 * the other keeps the descriptor and removes the name.
 */
#include "Host/Core/Path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "Host/Core/Exception.h"
#include "Host/Core/FileDescriptor.h"

namespace Quilex {

std::string ioPath::filename() const {
    // "/a/b.mp4" gives "b.mp4"; a path ending in a slash gives "".
    const size_t slash = m_path.find_last_of('/');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

std::string ioPath::extension() const {
    const std::string name = filename();
    const size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden name, so ".profile" has no extension, while "a.tar.gz" gives
    // ".gz". The name ".." needs its own test because its last dot sits at index 1.
    if (dot == std::string::npos || dot == 0 || name == "..") {
        return {};
    }
    return name.substr(dot);
}

uint64_t ioPath::file_size() const {
    struct stat st {};
    if (m_path.empty() || ::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

namespace Core {
namespace {

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? dir : "/tmp";
}

std::string RandomName() {
    std::random_device entropy;
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = "quilex-";
    for (int i = 0; i < 16; ++i) {
        // The modulus is 36, not the array's size of 37, which counts the terminating NUL.
        name += DIGITS[entropy() % 36];
    }
    return name;
}

std::string FormatUtc(time_t seconds) {
    struct tm utc {};
    if (!::gmtime_r(&seconds, &utc)) {
        return {};
    }
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    return text;
}

}  // namespace

bool FileExists(const ioPath& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.utf8string().c_str(), &st) == 0;
}

bool IsDirectory(const ioPath& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.utf8string().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const ioPath& path) {
    if (path.empty()) {
        return false;
    }
    // A name that was already missing counts as success; a directory gives false, since unlink
    // refuses it.
    return ::unlink(path.utf8string().c_str()) == 0 || errno == ENOENT;
}

namespace {

// Creates a new file under an unpredictable name ending in `extension` exclusively
// (O_EXCL: never an existing file or a symbolic link), open for reading and writing.
FileDescriptor CreateExclusively(const std::string& extension, std::string& path) {
    if (extension.find('/') != std::string::npos) {
        Raise(IOException(), "Can't create temporary file: invalid extension");
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = TempFolder() + "/" + RandomName() + extension;
        FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.IsOpen()) {
            return fd;
        }
        // Only a name collision is worth another draw. A failed descriptor closes nothing when it
        // leaves scope, so errno still holds the cause for the message below.
        if (errno != EEXIST) {
            break;
        }
    }
    Raise(IOException(), std::string("Can't create temporary file (") + std::strerror(errno) + ")");
}

}  // namespace

ioPath CreateTempFile(const std::string& extension) {
    std::string path;
    // The returned descriptor is a temporary that closes at the end of this statement; the empty
    // file stays on disk.
    CreateExclusively(extension, path);
    return ioPath(path);
}

FileDescriptor CreateUnnamedTempFile() {
    FileDescriptor fd(::open(TempFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.IsOpen()) {
        return fd;
    }
    // Some file systems (and old kernels) have no unnamed files: the name lives only
    // between the exclusive create and the unlink, and is never used again.
    std::string path;
    fd = CreateExclusively("", path);
    ::unlink(path.c_str());
    return fd;
}

std::string GetFileCreationDateString(const ioPath& path) {
    if (path.empty()) {
        return {};
    }
    struct statx stx {};
    if (::statx(AT_FDCWD, path.utf8string().c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0) {
        // The mask tells which times were really filled in. A birth time of zero seconds also
        // counts as unknown and falls through to the modification time.
        if ((stx.stx_mask & STATX_BTIME) && stx.stx_btime.tv_sec != 0) {
            return FormatUtc(static_cast<time_t>(stx.stx_btime.tv_sec));
        }
        if (stx.stx_mask & STATX_MTIME) {
            return FormatUtc(static_cast<time_t>(stx.stx_mtime.tv_sec));
        }
    }
    return {};
}

}  // namespace Core
}  // namespace Quilex
