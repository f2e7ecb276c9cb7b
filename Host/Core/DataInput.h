#pragma once
// Byte sources and sinks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Host/Core/Path.h"
#include "Host/Core/RefCount.h"

#pragma GCC visibility push(default)

namespace Quilex::Core {

class IDataInput : public virtual IRefCountable {
public:
    // Reads up to `size` bytes at the current position; returns the count read,
    // 0 at the end. Throws Core::IOException on a read error.
    virtual size_t Read(void* buffer, size_t size) = 0;
    // Moves to an absolute byte position; returns false when that is impossible.
    virtual bool SetPosition(uint64_t position) = 0;
    virtual uint64_t GetPosition() const = 0;
    // Total size in bytes, or -1 when unknown.
    virtual int64_t GetSize() const = 0;
    // The path this input reads, empty for inputs without one.
    virtual ioPath GetPath() const = 0;
};

class IDataOutput : public virtual IRefCountable {
public:
    // Writes all bytes or throws Core::IOException.
    virtual void Write(const void* data, size_t size) = 0;
};

// Reads a file. Throws Core::IOException (with TagFilename) when it cannot be opened.
struct DataInputFile {
    static SP<IDataInput> Create(const ioPath& path);
};

// Reads memory. Create wraps the caller's bytes without copying: they must outlive the
// input. CreateCopy keeps its own copy. An optional path makes the input report one.
struct DataInputMemory {
    static SP<IDataInput> Create(const void* data, size_t size, const ioPath& path = {});
    static SP<IDataInput> CreateCopy(const void* data, size_t size, const ioPath& path = {});
};

// Appends everything written to a caller's string, which must outlive the output.
struct DataOutputString {
    static SP<IDataOutput> Create(std::string* target);
};

}  // namespace Quilex::Core

#pragma GCC visibility pop
