#include "Host/Core/Packet.h"

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex {
namespace {

// A view of a packet's payload that keeps the packet's buffer referenced.
class PacketPayload : public RefCounted<IBlob> {
public:
    explicit PacketPayload(SP<const IDataPacket> owner, uint8_t* data, size_t size)
        : m_owner(std::move(owner)), m_data(data), m_size(size) {}

    uint8_t* GetData() override { return m_data; }
    const uint8_t* GetDataConst() const override { return m_data; }
    size_t GetSize() const override { return m_size; }

private:
    SP<const IDataPacket> m_owner;
    uint8_t* m_data;
    size_t m_size;
};

class DataPacket : public RefCounted<IDataPacket> {
public:
    DataPacket(FF::PacketPtr packet, MediaType type, avTime pts, avTime dts, avTime duration)
        : m_packet(std::move(packet)), m_type(type), m_pts(pts), m_dts(dts), m_duration(duration) {}

    Index GetStreamIndex() const override { return static_cast<Index>(m_packet->stream_index); }
    avTime GetPts() const override { return m_pts; }
    avTime GetDts() const override { return m_dts; }
    avTime GetDuration() const override { return m_duration; }
    avTime GetPacketTime() const override { return m_pts != AV_NOPTS_VALUE ? m_pts : m_dts; }
    MediaType GetMediaType() const override { return m_type; }
    bool IsKeyFrame() const override { return (m_packet->flags & AV_PKT_FLAG_KEY) != 0; }
    SP<IBlob> GetData() const override {
        return MakeRef<PacketPayload>(SP<const IDataPacket>(this), m_packet->data,
                                      static_cast<size_t>(m_packet->size > 0 ? m_packet->size : 0));
    }
    int32_t GetDataSize() const override { return m_packet->size; }
    const AVPacket* GetAVPacket() const override { return m_packet.get(); }

private:
    FF::PacketPtr m_packet;
    MediaType m_type;
    avTime m_pts;
    avTime m_dts;
    avTime m_duration;
};

}  // namespace

SP<IDataPacket> DataPacketFF::Create(AVPacket* packet, MediaType type, avTime pts, avTime dts,
                                     avTime duration) {
    FF::PacketPtr owned(packet);
    if (!owned) {
        return nullptr;
    }
    return MakeRef<DataPacket>(std::move(owned), type, pts, dts, duration);
}

}  // namespace Quilex
