/*
 * Byte sources over a file or a block of memory, and a byte sink that appends to a string, each
 * handed out by a Create function as a reference-counted interface. Both sources track a position
 * that Read advances by the bytes delivered and SetPosition changes only on success. A count
 * shorter than requested means the data ended; a failed open or file read throws IOException
 * instead.
 */
#include "Host/Core/DataInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Host/Core/Exception.h"

namespace Quilex::Core {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

class FileInput : public RefCounted<IDataInput> {
public:
    explicit FileInput(const ioPath& path) : m_path(path) {
        m_file.reset(std::fopen(path.utf8string().c_str(), "rb"));
        if (!m_file) {
            // Absent or unreadable: the code a host shows for a source it cannot open.
            Raise(IOException() << TagFilename(path.utf8string())
                                << Proc::TagTranscodingErrorCode(TE_CANT_OPEN_FILE),
                  std::string("Can't open file for reading (") + std::strerror(errno) + ")");
        }
        // The size is found by seeking to the end, so the position must be put back to the start
        // before the first Read. Where the file cannot seek, m_size stays -1, meaning unknown.
        if (std::fseek(m_file.get(), 0, SEEK_END) == 0) {
            m_size = ::ftello(m_file.get());
        }
        std::fseek(m_file.get(), 0, SEEK_SET);
    }

    size_t Read(void* buffer, size_t size) override {
        const size_t n = std::fread(buffer, 1, size, m_file.get());
        // A short count alone is just the end of the file; only ferror tells a real failure apart.
        // The flag is cleared so that it does not make a later short read look like a failure.
        if (n < size && std::ferror(m_file.get())) {
            std::clearerr(m_file.get());
            Raise(IOException() << TagFilename(m_path.utf8string()), "Can't read file");
        }
        m_position += n;
        return n;
    }

    bool SetPosition(uint64_t position) override {
        // The range check comes first because a larger value would turn negative in the signed
        // cast. Unlike MemoryInput, a position past the end is accepted here, and the next Read
        // returns 0.
        if (position > static_cast<uint64_t>(INT64_MAX) ||
            ::fseeko(m_file.get(), static_cast<off_t>(position), SEEK_SET) != 0) {
            return false;
        }
        m_position = position;
        return true;
    }

    uint64_t GetPosition() const override { return m_position; }
    int64_t GetSize() const override { return m_size; }
    ioPath GetPath() const override { return m_path; }

private:
    ioPath m_path;
    std::unique_ptr<FILE, FileCloser> m_file;
    int64_t m_size = -1;
    uint64_t m_position = 0;
};

class MemoryInput : public RefCounted<IDataInput> {
public:
    MemoryInput(const uint8_t* data, size_t size, ioPath path)
        : m_data(data), m_size(size), m_path(std::move(path)) {}
    // m_owned must stay declared before m_data and m_size, since members initialise in declaration
    // order and both are taken from the filled vector.
    MemoryInput(std::vector<uint8_t> owned, ioPath path)
        : m_owned(std::move(owned)),
          m_data(m_owned.data()),
          m_size(m_owned.size()),
          m_path(std::move(path)) {}

    size_t Read(void* buffer, size_t size) override {
        // SetPosition and Read keep m_position <= m_size, so the subtraction cannot wrap. With 10
        // bytes and position 8, a request for 4 yields 2.
        const size_t n = std::min(size, m_size - m_position);
        if (n > 0) {
            std::memcpy(buffer, m_data + m_position, n);
        }
        m_position += n;
        return n;
    }

    bool SetPosition(uint64_t position) override {
        if (position > m_size) {
            return false;
        }
        m_position = static_cast<size_t>(position);
        return true;
    }

    uint64_t GetPosition() const override { return m_position; }
    int64_t GetSize() const override { return static_cast<int64_t>(m_size); }
    ioPath GetPath() const override { return m_path; }

private:
    std::vector<uint8_t> m_owned;
    // Points into m_owned or at the caller's bytes, which must then outlive this object.
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
    ioPath m_path;
};

class StringOutput : public RefCounted<IDataOutput> {
public:
    explicit StringOutput(std::string* target) : m_target(target) {}
    void Write(const void* data, size_t size) override {
        m_target->append(static_cast<const char*>(data), size);
    }

private:
    // Borrowed: the string must outlive the output.
    std::string* m_target;
};

}  // namespace

SP<IDataInput> DataInputFile::Create(const ioPath& path) { return MakeRef<FileInput>(path); }

// Null data gives an empty input, whatever size says.
SP<IDataInput> DataInputMemory::Create(const void* data, size_t size, const ioPath& path) {
    return MakeRef<MemoryInput>(static_cast<const uint8_t*>(data), data ? size : 0, path);
}

SP<IDataInput> DataInputMemory::CreateCopy(const void* data, size_t size, const ioPath& path) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return MakeRef<MemoryInput>(std::vector<uint8_t>(bytes, bytes + (data ? size : 0)), path);
}

SP<IDataOutput> DataOutputString::Create(std::string* target) {
    if (!target) {
        Raise(IOException(), "DataOutputString needs a target string");
    }
    return MakeRef<StringOutput>(target);
}

}  // namespace Quilex::Core
