#pragma once
// An output file that appears whole or not at all.
//
// The bytes go to a new temporary file in the output's folder (unnamed where the file
// system allows, so that a killed run leaves nothing; elsewhere a named one that the
// terminating signals remove); Commit() gives it the output's
// name in one step. Until then, and whenever the run fails or is killed, whatever the
// output path held stays as it was. An existing output is replaced only when asked
// (`replace`), and then the name is replaced, never followed: a symbolic link there is
// replaced itself, its target is not touched. A device or a pipe at the output path
// (/dev/null) is a stream, not a file: it is written to directly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Host/Core/FileDescriptor.h"
#include "RemovalOnSignal.h"

namespace Quilex::Probe {

class OutputFile {
public:
    // Throws UsageError when `path` exists and `replace` is false, std::runtime_error when
    // no temporary file can be made in its folder.
    OutputFile(std::string path, bool replace);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws std::runtime_error when the bytes cannot be written (full disk, file size
    // limit); the output path is left as it was.
    void Write(const uint8_t* data, size_t size);
    // Moves where the next bytes go, as lseek does (SEEK_SET, SEEK_CUR, SEEK_END); returns
    // the new position, or -1 on a stream, which cannot seek, and when the move fails.
    int64_t Seek(int64_t offset, int whence);
    bool Seekable() const { return !m_stream; }
    // Puts the written file in place of the output path; throws std::runtime_error when
    // that fails, or when a file appeared at the path meanwhile and `replace` is false.
    void Commit();
    // The size of what was written (on a stream, the bytes written).
    uint64_t Bytes() const { return m_bytes; }

private:
    void Flush();
    [[noreturn]] void Fail(const std::string& what) const;

    std::string m_path;
    bool m_replace = false;
    bool m_stream = false;                     // a device or pipe, written in place
    std::string m_namedTemp;                   // the temporary file's name, where it has one
    std::optional<RemovalOnSignal> m_removal;  // removes that name should a signal end the run
    Core::FileDescriptor m_file;
    std::vector<uint8_t> m_buffer;
    uint64_t m_bytes = 0;
    uint64_t m_position = 0;  // where the next byte goes
    bool m_committed = false;
};

}  // namespace Quilex::Probe
