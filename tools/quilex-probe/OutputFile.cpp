/*
 * Collects output in a buffer and writes it to a temporary file that Commit links or renames to
 * the final path. The constructor chooses between three targets: a device or pipe opened in place,
 * an unnamed file, or a named temporary when the unnamed one cannot be opened. That choice decides
 * how Commit publishes the file and what the destructor has to remove. Without a successful
 * Commit, a regular output path is not touched.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "Command.h"

namespace Quilex::Probe {
namespace {

constexpr size_t BUFFER_BYTES = 256 * 1024;

std::string FolderOf(const std::string& path) {
    // A bare file name has no parent path, and open() needs a folder, hence ".".
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A name for a temporary file next to `path` that no other run picks.
std::string TemporaryNameBeside(const std::string& path) {
    std::random_device entropy;
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix += DIGITS[entropy() % 36];
    }
    const std::filesystem::path p(path);
    // For "out/a.json" this gives "out/.a.json.", twelve random characters and ".part". Staying in
    // the same folder keeps it on one file system, which link and rename require.
    return (p.parent_path() / ("." + p.filename().string() + "." + suffix + ".part")).string();
}

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(std::string path, bool replace)
    : m_path(std::move(path)), m_replace(replace) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so even a dangling one counts as existing.
    if (::lstat(m_path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            m_stream = true;
            m_file =
                Core::FileDescriptor(::open(m_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!m_file.IsOpen()) {
                Fail("Can't open");
            }
            return;
        }
        if (!m_replace) {
            throw UsageError("--output " + m_path + " exists" +
                             (S_ISLNK(st.st_mode) ? " (a symbolic link)" : "") +
                             "; --force replaces it");
        }
    }
    const std::string folder = FolderOf(m_path);
    // O_TMPFILE is used without O_EXCL, which would forbid linking the file to a name later.
    m_file = Core::FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!m_file.IsOpen()) {
        // No unnamed files on this file system: a named one, removed unless committed.
        for (int attempt = 0; attempt < 16 && !m_file.IsOpen(); ++attempt) {
            m_namedTemp = TemporaryNameBeside(m_path);
            m_file = Core::FileDescriptor(
                ::open(m_namedTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            // Only a name collision is worth another try; other errors would most likely come
            // back.
            if (!m_file.IsOpen() && errno != EEXIST) {
                break;
            }
        }
        if (!m_file.IsOpen()) {
            m_namedTemp.clear();
            Fail("Can't create");
        }
        m_removal.emplace(m_namedTemp);
    }
    m_buffer.reserve(BUFFER_BYTES);
}

OutputFile::~OutputFile() {
    m_file.Reset();
    // Also runs after a successful Commit that linked a named temporary without replacing:
    // m_committed stays false there, so the extra name goes and the output keeps the data.
    if (!m_committed && !m_namedTemp.empty()) {
        ::unlink(m_namedTemp.c_str());
    }
}

void OutputFile::Fail(const std::string& what) const {
    throw std::runtime_error(what + " " + m_path + " (" + ErrnoText() + ")");
}

void OutputFile::Write(const uint8_t* data, size_t size) {
    // Earlier bytes must reach the file first. With 200 KiB buffered, a 100 KiB write flushes and
    // is then buffered; a 300 KiB write flushes and goes straight to the file.
    if (m_buffer.size() + size > BUFFER_BYTES) {
        Flush();
    }
    if (size >= BUFFER_BYTES) {
        if (!Core::WriteAll(m_file.Get(), data, size)) {
            Fail("Can't write");
        }
    } else {
        m_buffer.insert(m_buffer.end(), data, data + size);
    }
    m_position += size;
    // Rewriting earlier bytes does not grow the size: after 1000 bytes, a seek to 0 and 50 more,
    // m_position is 50 and m_bytes still 1000.
    m_bytes = std::max(m_bytes, m_position);
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    if (m_stream) {
        return -1;
    }
    // Buffered bytes belong at the old position, and SEEK_CUR and SEEK_END count from what the
    // kernel has seen, so they are written before the move.
    Flush();
    const off_t position = ::lseek(m_file.Get(), offset, whence);
    if (position >= 0) {
        m_position = static_cast<uint64_t>(position);
    }
    return position;
}

void OutputFile::Flush() {
    if (!m_buffer.empty() && !Core::WriteAll(m_file.Get(), m_buffer.data(), m_buffer.size())) {
        Fail("Can't write");
    }
    m_buffer.clear();
}

void OutputFile::Commit() {
    Flush();
    if (m_stream) {
        m_committed = true;
        m_file.Reset();
        return;
    }
    // The data must be on disk before the name points at it: a crash after the rename
    // would otherwise leave an empty or partial file under the output's name.
    if (::fsync(m_file.Get()) != 0) {
        Fail("Can't write");
    }
    // Without --force the new name is made with link(), which fails rather than replace
    // anything that appeared at the path since the start.
    std::string named = m_namedTemp;
    if (named.empty()) {
        const std::string unnamed = Core::DescriptorPath(m_file.Get());
        // linkat cannot overwrite, so a replacement first gets a temporary name and is then
        // renamed; otherwise the file is linked directly to the output path.
        named = m_replace ? TemporaryNameBeside(m_path) : m_path;
        // AT_SYMLINK_FOLLOW makes linkat link the open file that the descriptor's path leads to,
        // not that path's own link.
        if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST && !m_replace) {
                throw std::runtime_error("--output " + m_path + " appeared while writing; kept it");
            }
            Fail("Can't create");
        }
        if (!m_replace) {
            m_committed = true;
            return;
        }
        m_namedTemp = named;  // removed by the destructor should the rename fail
        m_removal.emplace(m_namedTemp);
    } else if (!m_replace) {
        if (::link(named.c_str(), m_path.c_str()) != 0) {
            if (errno == EEXIST) {
                throw std::runtime_error("--output " + m_path + " appeared while writing; kept it");
            }
            Fail("Can't create");
        }
        return;  // the destructor removes the temporary name
    }
    // rename swaps the name in one step, so a reader sees the old file or the new one in full.
    if (::rename(named.c_str(), m_path.c_str()) != 0) {
        Fail("Can't replace");
    }
    // Set only after the rename succeeded; until then the destructor still removes the temporary
    // name.
    m_committed = true;
}

}  // namespace Quilex::Probe
