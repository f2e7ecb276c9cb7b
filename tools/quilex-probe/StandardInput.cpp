/*
 * Serves a descriptor that may not be seekable as an input that can go back, by copying what it
 * reads to a temporary file. Pull is the one place that reads the source and appends to the copy;
 * Read and SetPosition call it when they need bytes beyond the copy, and Read then takes its data
 * from the copy alone. The position never passes m_spooled, because SetPosition refuses a target
 * beyond the end.
 */
#include "StandardInput.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "Host/Core/Exception.h"
#include "Host/Core/FileDescriptor.h"
#include "Host/Core/RefCount.h"

namespace Quilex::Probe {
namespace {

constexpr size_t PULL_BYTES = 64 * 1024;

class SpooledInput : public RefCounted<Core::IDataInput> {
public:
    // The descriptor is borrowed: nothing in this class closes it.
    explicit SpooledInput(int fd) : m_source(fd), m_spool(Core::CreateUnnamedTempFile()) {}

    size_t Read(void* buffer, size_t size) override {
        // At most one Pull per call, so a read can come back short before the end. With 64 KiB
        // kept and the position at 60 KiB, a request for 10 KiB returns 4 KiB.
        if (m_position >= m_spooled && !m_ended) {
            Pull();
        }
        const size_t available = static_cast<size_t>(m_spooled - std::min(m_position, m_spooled));
        const size_t wanted = std::min(size, available);
        size_t done = 0;
        while (done < wanted) {
            // pread takes an explicit offset, so reading back doesn't depend on where the last
            // write left the file position.
            const ssize_t n = ::pread(m_spool.Get(), static_cast<char*>(buffer) + done,
                                      wanted - done, static_cast<off_t>(m_position + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero is a failure here too: these bytes were counted as written, so the copy must
            // hold them.
            if (n <= 0) {
                Fail("Can't read back standard input from its temporary copy");
            }
            done += static_cast<size_t>(n);
        }
        m_position += done;
        return done;
    }

    bool SetPosition(uint64_t position) override {
        // A forward seek has to copy everything on the way, since a later seek may go back into
        // it. A refused seek leaves m_position as it was.
        while (position > m_spooled && !m_ended) {
            Pull();
        }
        if (position > m_spooled) {
            return false;  // past the end of what standard input held
        }
        m_position = position;
        return true;
    }

    uint64_t GetPosition() const override { return m_position; }
    // Known once standard input has ended.
    int64_t GetSize() const override { return m_ended ? static_cast<int64_t>(m_spooled) : -1; }
    ioPath GetPath() const override { return {}; }

private:
    // Appends the next piece of the source to the copy; at its end sets m_ended.
    void Pull() {
        std::array<char, PULL_BYTES> piece{};
        ssize_t n = 0;
        do {
            n = ::read(m_source, piece.data(), piece.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            Fail(std::string("Can't read standard input (") + std::strerror(errno) + ")");
        }
        if (n == 0) {
            m_ended = true;
            return;
        }
        if (::lseek(m_spool.Get(), static_cast<off_t>(m_spooled), SEEK_SET) < 0 ||
            !Core::WriteAll(m_spool.Get(), piece.data(), static_cast<size_t>(n))) {
            Fail(std::string("Can't keep a copy of standard input (") + std::strerror(errno) + ")");
        }
        // Counted after the whole piece is written, so m_spooled covers complete pieces only.
        m_spooled += static_cast<uint64_t>(n);
    }

    [[noreturn]] static void Fail(const std::string& description) {
        Core::Raise(Core::IOException(), description);
    }

    int m_source;
    Core::FileDescriptor m_spool;
    uint64_t m_spooled = 0;  // bytes of the source kept in m_spool
    uint64_t m_position = 0;
    bool m_ended = false;
};

}  // namespace

SP<Core::IDataInput> CreateStandardInput(int fd) { return MakeRef<SpooledInput>(fd); }

}  // namespace Quilex::Probe
