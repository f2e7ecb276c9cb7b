/*
 * Allocates zeroed, padded buffers and wraps them in reference-counted blobs that release them
 * through AvFreeDeleter. Both Create overloads return null when AllocatePadded fails, and GetSize
 * leaves the padding out.
 */
#include "Host/Core/Blob.h"

#include <cstring>
#include <limits>
#include <memory>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex {
namespace {

class BlobImpl : public RefCounted<IBlob> {
public:
    BlobImpl(std::unique_ptr<uint8_t, FF::AvFreeDeleter> data, size_t size)
        : m_data(std::move(data)), m_size(size) {}

    uint8_t* GetData() override { return m_data.get(); }
    const uint8_t* GetDataConst() const override { return m_data.get(); }
    size_t GetSize() const override { return m_size; }

private:
    std::unique_ptr<uint8_t, FF::AvFreeDeleter> m_data;
    size_t m_size;
};

std::unique_ptr<uint8_t, FF::AvFreeDeleter> AllocatePadded(size_t size) {
    // Without this check the sum could wrap round and give a buffer far smaller than the caller
    // asked for.
    if (size > std::numeric_limits<size_t>::max() - AV_INPUT_BUFFER_PADDING_SIZE) {
        return nullptr;
    }
    // For size 0 the padding is still allocated, so an empty blob has a non-null data pointer.
    return std::unique_ptr<uint8_t, FF::AvFreeDeleter>(
        static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE)));
}

}  // namespace

SP<IBlob> BlobFF::Create(const void* data, size_t size) {
    // Null data is accepted only with size 0, which gives an empty blob.
    if (!data && size > 0) {
        return nullptr;
    }
    auto memory = AllocatePadded(size);
    if (!memory) {
        return nullptr;
    }
    if (size > 0) {
        std::memcpy(memory.get(), data, size);
    }
    return MakeRef<BlobImpl>(std::move(memory), size);
}

SP<IBlob> BlobFF::Create(size_t size) {
    auto memory = AllocatePadded(size);
    if (!memory) {
        return nullptr;
    }
    return MakeRef<BlobImpl>(std::move(memory), size);
}

}  // namespace Quilex
