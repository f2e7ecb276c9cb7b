#include "Proc/CodecParsers/AnnexBAssembly.h"

#include <cstring>

#include "Proc/CodecParsers/Framing.h"

namespace Quilex::Proc::CodecParsers::detail {

AVBufferRef* PayloadBuffers::MakeBuffer(void* self, size_t size) {
    // Called only inside av_buffer_pool_get, which only the owner calls: the owner lives.
    ++static_cast<PayloadBuffers*>(self)->m_made;
    return av_buffer_alloc(size);
}

void PayloadBuffers::RenewPool(size_t bufferSize) {
    // Buffers of the old pool still out are freed when let go, and the pool with the last.
    m_pool.reset(av_buffer_pool_init2(bufferSize, this, &MakeBuffer, nullptr));
    m_bufferSize = m_pool ? bufferSize : 0;
    m_made = 0;
}

void PayloadBuffers::Allocate(AVPacket& packet, size_t size, size_t shift) {
    if (!FitsPacket(size + MAX_SHIFT)) {
        Fail("Can't allocate new AVPacket");
    }
    AVBufferRef* buffer = nullptr;
    if (size <= m_limits.largestPooled) {
        const size_t needed = size + MAX_SHIFT + AV_INPUT_BUFFER_PADDING_SIZE;
        if (needed > m_bufferSize) {
            // A quarter more than the largest packet so far, so that a stream whose key
            // frames grow makes few pools.
            RenewPool(needed + needed / 4);
        }
        buffer = m_pool ? av_buffer_pool_get(m_pool.get()) : nullptr;
        if (m_made > m_limits.kept) {
            // A pool keeps every buffer it made once they are back: this one has made more
            // than may be kept (the caller holds many packets at once), so the next packet
            // starts a new pool and this one goes with its last buffer.
            m_pool.reset();
            m_bufferSize = 0;
        }
    }
    if (buffer) {
        packet.buf = buffer;
        packet.data = buffer->data;
    } else if (av_new_packet(&packet, static_cast<int>(size + shift)) < 0) {
        Fail("Can't allocate new AVPacket");
    }
    packet.data += shift;
    packet.size = static_cast<int>(size);
    std::memset(packet.data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
}

namespace {

// Where the payload should begin within its buffer's first 64 bytes so that the largest
// unit lands at the same place within a 64-byte line as it lies in the source: a copy
// between buffers so placed runs nearly twice as fast, on some processors, as one between
// buffers 8 to 32 bytes apart, and a key frame is mostly one slice.
size_t PayloadShift(const NaluList& units, size_t prefixSize) {
    size_t largest = 0;
    size_t written = prefixSize;
    uintptr_t shift = 0;
    for (const auto& [unit, unitSize] : units) {
        written += NALU_START_CODE_4_BYTE.size();
        if (unitSize > largest) {
            largest = unitSize;
            shift = reinterpret_cast<uintptr_t>(unit) - written;
        }
        written += unitSize;
    }
    return static_cast<size_t>(shift & PayloadBuffers::MAX_SHIFT);
}

}  // namespace

SP<IDataPacket> AnnexBAssembler::Assemble(const IDataPacket& packet, size_t lengthSize,
                                          const uint8_t* header, size_t headerSize) {
    // The payload is read where the packet keeps it: no payload object per packet.
    const AVPacket* source = packet.GetAVPacket();
    const bool hasPayload = source && source->data && source->size > 0;
    m_units.clear();
    FindMP4Nalus(hasPayload ? static_cast<const uint8_t*>(source->data) : nullptr,
                 hasPayload ? static_cast<size_t>(source->size) : 0, m_units, lengthSize);

    const size_t prefixSize = packet.IsKeyFrame() ? headerSize : 0;
    if (!m_building) {
        m_building.reset(av_packet_alloc());
        if (!m_building) {
            Fail("Can't allocate new AVPacket");
        }
    }
    // Whatever a failed conversion left in it goes first.
    AVPacket& out = *m_building;
    av_packet_unref(&out);
    const uint64_t size = prefixSize + StartCodeUnitsSize(m_units);
    if (!FitsPacket(size)) {
        Fail("Can't allocate new AVPacket");
    }
    m_buffers.Allocate(out, static_cast<size_t>(size), PayloadShift(m_units, prefixSize));
    AppendStartCodeUnits(Append(out.data, header, prefixSize), m_units);
    if (source && av_packet_copy_props(&out, source) != 0) {
        Fail("Can't copy packet properties");
    }
    SP<IDataPacket> result = m_packets.Take(out, MEDIA_TYPE_VIDEO, packet.GetPts(), packet.GetDts(),
                                            packet.GetDuration());
    if (!result) {
        Fail("Can't allocate new AVPacket");
    }
    return result;
}

}  // namespace Quilex::Proc::CodecParsers::detail
