#pragma once
// Byte buffers handed between host components.
#include <cstddef>
#include <cstdint>

#include "Host/Core/RefCount.h"

#pragma GCC visibility push(default)

namespace Quilex {

class IBlob : public virtual IRefCountable {
public:
    virtual uint8_t* GetData() = 0;
    virtual const uint8_t* GetDataConst() const = 0;
    virtual size_t GetSize() const = 0;
};

// Blobs whose memory comes from av_malloc, padded with AV_INPUT_BUFFER_PADDING_SIZE zero
// bytes so that FFmpeg may read them directly.
struct BlobFF {
    // A copy of `size` bytes at `data`; null when memory runs out.
    static SP<IBlob> Create(const void* data, size_t size);
    // `size` zeroed bytes; null when memory runs out.
    static SP<IBlob> Create(size_t size);
};

}  // namespace Quilex

#pragma GCC visibility pop
