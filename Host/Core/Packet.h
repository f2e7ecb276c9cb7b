#pragma once
// Compressed packets as the pipeline passes them on.
#include <cstdint>
#include <memory>

#include "Host/Core/Blob.h"
#include "Host/Core/Types.h"

#pragma GCC visibility push(default)

struct AVPacket;

namespace Quilex {

class IDataPacket : public virtual IRefCountable {
public:
    virtual Index GetStreamIndex() const = 0;
    // Times in microseconds, AV_NOPTS_VALUE when absent.
    virtual avTime GetPts() const = 0;
    virtual avTime GetDts() const = 0;
    virtual avTime GetDuration() const = 0;
    // The time the packet stands for in microseconds (pts, else dts), AV_NOPTS_VALUE when
    // neither is known.
    virtual avTime GetPacketTime() const = 0;
    virtual MediaType GetMediaType() const = 0;
    virtual bool IsKeyFrame() const = 0;
    // The payload, sharing the packet's memory (no copy).
    virtual SP<IBlob> GetData() const = 0;
    virtual int32_t GetDataSize() const = 0;
    // The underlying packet, still owned by this object.
    virtual const AVPacket* GetAVPacket() const = 0;
};

struct DataPacketFF {
    // Takes ownership of `packet` (freed with av_packet_free when the last reference
    // goes); times are microseconds. The stream index is the packet's.
    static SP<IDataPacket> Create(AVPacket* packet, MediaType type, avTime pts, avTime dts,
                                  avTime duration);
};

// Hands out packet objects that come back to it when their last reference goes, so a
// reader that delivers packets one after another allocates nothing per packet beyond the
// demuxer's own buffers. Packets may outlive the pool and be let go on any thread.
class DataPacketPool {
public:
    DataPacketPool();
    ~DataPacketPool();
    DataPacketPool(const DataPacketPool&) = delete;
    DataPacketPool& operator=(const DataPacketPool&) = delete;

    // Moves `source`'s reference into a packet object, leaving `source` blank for the
    // next read; the packet owns its data whatever later happens to `source`. Null when
    // memory runs out (`source` is then left as it was).
    SP<IDataPacket> Take(AVPacket& source, MediaType type, avTime pts, avTime dts, avTime duration);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace Quilex

#pragma GCC visibility pop
