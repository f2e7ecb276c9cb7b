#pragma once
// Building Annex B packets out of length-prefixed ones, for the stream converter and the
// one-packet conversions alike: the parameter sets (if any) first, then every unit of the
// payload behind 00 00 00 01, in a payload buffer taken from a pool and a packet object
// taken from a pool.
#include <cstddef>
#include <cstdint>

#include "Host/Core/Packet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

namespace Quilex::Proc::CodecParsers::detail {

// Payload buffers for new packets; a buffer comes back for reuse when the last packet
// referencing it is let go, on whatever thread. One owner takes buffers, on one thread at
// a time.
class PayloadBuffers {
public:
    // What the pool may keep. Payloads larger than `largestPooled` get a buffer of their
    // own; at most `kept` buffers are kept for reuse (a few more while packets are out).
    struct Limits {
        size_t largestPooled;
        size_t kept;
    };

    explicit PayloadBuffers(Limits limits) : m_limits(limits) {}
    // The pool calls back into its owner, which therefore stays where it is.
    PayloadBuffers(const PayloadBuffers&) = delete;
    PayloadBuffers& operator=(const PayloadBuffers&) = delete;

    // Payloads may begin up to this many bytes into their buffer.
    static constexpr size_t MAX_SHIFT = 63;

    // Gives the blank `packet` a payload of `size` bytes, left for the caller to fill, that
    // begins `shift` bytes (at most MAX_SHIFT) into its buffer, and zeroed padding after
    // it. Sizes an AVPacket cannot hold and allocation failures throw Quilex::Exception
    // "Can't allocate new AVPacket".
    void Allocate(AVPacket& packet, size_t size, size_t shift);

private:
    static AVBufferRef* MakeBuffer(void* self, size_t size);
    void RenewPool(size_t bufferSize);

    Limits m_limits;
    FF::BufferPoolPtr m_pool;
    size_t m_bufferSize = 0;  // of every buffer of m_pool
    size_t m_made = 0;        // buffers m_pool has made: the most it can hold when all are back
};

// Builds Annex B packets; one assembler serves one thread at a time.
class AnnexBAssembler {
public:
    explicit AnnexBAssembler(PayloadBuffers::Limits limits) : m_buffers(limits) {}

    // A new packet with the source packet's times and properties: `headerSize` bytes of
    // `header` first when the packet is a key frame, then every unit of the
    // lengthSize-prefixed payload behind 00 00 00 01. Framing errors throw as FindMP4Nalus
    // does, before anything is allocated.
    SP<IDataPacket> Assemble(const IDataPacket& packet, size_t lengthSize, const uint8_t* header,
                             size_t headerSize);

private:
    NaluList m_units;  // reused for every packet
    PayloadBuffers m_buffers;
    FF::PacketPtr m_building;  // the packet being built, handed to m_packets when done
    DataPacketPool m_packets;  // packet objects let go come back for the next packets
};

}  // namespace Quilex::Proc::CodecParsers::detail
