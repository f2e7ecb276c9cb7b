// Packet conversions between the length-prefixed and the Annex B framing.
#include <cstring>

#include "Host/Conf/Format.h"
#include "Proc/CodecParsers/Framing.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"

namespace Quilex::Proc::CodecParsers {
namespace {

using detail::AllocatePacket;
using detail::Append;
using detail::AppendStartCodeUnits;
using detail::FinishPacket;
using detail::StartCodeUnitsSize;

// The extradata's parameter sets as Annex B units, whatever form it came in.
SP<const IBlob> ParameterSetsAnnexB(const SP<const IBlob>& extradata, const std::string& codecId) {
    if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H264) {
        return H264_Extradata_Mp4toAnnexB(extradata);
    }
    return HEVC_Extradata_hvcCtoAnnexB(extradata);
}

}  // namespace

// The length size is stored unchecked. Convert refuses 0, and FindMP4Nalus refuses anything
// outside 1..4 once there is a payload to split.
AnnexBConverter::AnnexBConverter(SP<const IBlob> extradata, size_t lengthSize, std::string codecId)
    : m_extradata(std::move(extradata)), m_lengthSize(lengthSize), m_codecId(std::move(codecId)) {}

AnnexBConverter::~AnnexBConverter() = default;

// The result may be the packet passed in or a new one, so callers must go on with the returned
// pointer. With 3-byte lengths a stream gets mixed start codes: 00 00 01 in packets converted in
// place, 00 00 00 01 in those built by InsertHeader.
template <class T>
SP<T> AnnexBConverter::Convert(const SP<T>& packet) {
    if (!packet) {
        return packet;
    }
    // Non-key packets need no parameter sets, and 3- and 4-byte length fields have room
    // for a start code: overwrite them instead of copying the payload.
    if ((m_lengthSize == 3 || m_lengthSize == 4) && !packet->IsKeyFrame()) {
        return InplaceConvertMP4ToAnnexB(packet, m_lengthSize);
    }
    // Tested here because FindMP4Nalus looks at the length size only when there are bytes to
    // split, so an empty packet would get past it.
    if (m_lengthSize == 0) {
        detail::RaiseFraming("Invalid header size");
    }
    return InsertHeader(*packet);
}

template QUILEX_EXPORT SP<IDataPacket> AnnexBConverter::Convert(const SP<IDataPacket>&);
template QUILEX_EXPORT SP<const IDataPacket> AnnexBConverter::Convert(const SP<const IDataPacket>&);

const SP<const IBlob>& AnnexBConverter::ParameterSets() {
    // A null result or an exception leaves the member null, so the next call tries the extradata
    // again.
    if (!m_parameterSets) {
        m_parameterSets = ParameterSetsAnnexB(m_extradata, m_codecId);
    }
    return m_parameterSets;
}

SP<IDataPacket> AnnexBConverter::InsertHeader(const IDataPacket& packet) {
    const SP<const IBlob>& parameterSets = ParameterSets();
    // The payload is read where the packet keeps it: no payload object per packet.
    const AVPacket* source = packet.GetAVPacket();
    const bool hasPayload = source && source->data && source->size > 0;
    // FindMP4Nalus appends, so the units of the previous packet must go first; they point into a
    // payload that may no longer exist. Clearing keeps the vector's capacity for reuse.
    m_units.clear();
    FindMP4Nalus(hasPayload ? static_cast<const uint8_t*>(source->data) : nullptr,
                 hasPayload ? static_cast<size_t>(source->size) : 0, m_units, m_lengthSize);

    const bool key = packet.IsKeyFrame();
    const size_t headerSize = key && parameterSets ? parameterSets->GetSize() : 0;
    // This size must equal what is written below, as the writes have no bounds check. With 30
    // bytes of parameter sets and units of 5 and 3 bytes it is 30 + (4 + 5) + (4 + 3) = 46.
    AVPacket& out = AllocatePayload(headerSize + StartCodeUnitsSize(m_units));
    uint8_t* write = out.data;
    if (headerSize > 0) {
        write = Append(write, parameterSets->GetDataConst(), headerSize);
    }
    AppendStartCodeUnits(write, m_units);
    // Must come after AllocatePayload, whose unref would wipe the copied properties. The copy
    // leaves the data, size and buffer of the output alone.
    if (source && av_packet_copy_props(&out, source) != 0) {
        detail::Fail("Can't copy packet properties");
    }
    SP<IDataPacket> result = m_packets.Take(out, MEDIA_TYPE_VIDEO, packet.GetPts(), packet.GetDts(),
                                            packet.GetDuration());
    if (!result) {
        detail::Fail("Can't allocate new AVPacket");
    }
    return result;
}

// Returns m_building with a buffer of its own, its payload bytes not yet written. The reference is
// good only until the packet is handed on or the next call.
AVPacket& AnnexBConverter::AllocatePayload(size_t size) {
    if (!m_building) {
        m_building.reset(av_packet_alloc());
        if (!m_building) {
            detail::Fail("Can't allocate new AVPacket");
        }
    }
    // Whatever a failed conversion left in it goes first.
    AVPacket& packet = *m_building;
    av_packet_unref(&packet);
    if (!detail::FitsPacket(size)) {
        detail::Fail("Can't allocate new AVPacket");
    }
    const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
    // With 64 bytes of padding, a payload of 100000 needs 100064 and makes a pool of 125080-byte
    // buffers; later packets needing no more than that reuse it.
    if (needed > m_poolBufferSize) {
        // A quarter more than the largest packet so far, so that a stream whose key frames
        // grow makes few pools. Buffers of an old pool still out are freed when released.
        const size_t grown = needed + needed / 4;
        m_pool.reset(av_buffer_pool_init(grown, nullptr));
        // A size of 0 after a failure makes the next call try for a pool again; this packet falls
        // back to av_new_packet.
        m_poolBufferSize = m_pool ? grown : 0;
    }
    AVBufferRef* buffer = m_pool ? av_buffer_pool_get(m_pool.get()) : nullptr;
    if (buffer) {
        packet.buf = buffer;
        packet.data = buffer->data;
        packet.size = static_cast<int>(size);
        // Pool buffers come back with old bytes in them, and FFmpeg's readers may read past the
        // payload, so the padding is zeroed every time. av_new_packet does this itself.
        std::memset(packet.data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    } else if (av_new_packet(&packet, static_cast<int>(size)) < 0) {
        detail::Fail("Can't allocate new AVPacket");
    }
    return packet;
}

template <class T>
SP<T> Mp4toAnnexB(const SP<T>& packet, size_t lengthSize, const SP<const IBlob> extradata,
                  const std::string& codecId) {
    // The converter lives for this one call, so nothing is reused between packets; a caller with a
    // whole stream should keep an AnnexBConverter.
    return AnnexBConverter(extradata, lengthSize, codecId).Convert(packet);
}

template SP<IDataPacket> Mp4toAnnexB(const SP<IDataPacket>&, size_t, const SP<const IBlob>,
                                     const std::string&);
template SP<const IDataPacket> Mp4toAnnexB(const SP<const IDataPacket>&, size_t,
                                           const SP<const IBlob>, const std::string&);

SP<IDataPacket> InsertAnnexBHeader(const SP<const IDataPacket> packet, size_t lengthSize,
                                   const SP<const IBlob> extradata, const std::string& codecId) {
    if (!packet) {
        return nullptr;
    }
    // Bypasses Convert, so even a non-key packet with 4-byte lengths is copied and the source
    // payload stays as it was.
    return AnnexBConverter(extradata, lengthSize, codecId).InsertHeader(*packet);
}

template <class T>
SP<T> AnnexBtoMp4(const SP<T>& packet, size_t lengthSize) {
    if (!packet) {
        return packet;
    }
    if (lengthSize < 1 || lengthSize > 4) {
        detail::RaiseFraming("Invalid header size");
    }
    // Held until the end of the function, because the unit list points into its bytes.
    const SP<const IBlob> payload = packet->GetData();
    NaluList nalus;
    if (payload) {
        FindAnnexBNalus(payload->GetDataConst(), payload->GetSize(), nalus);
    }

    // 255 for 1-byte fields, 65535 for 2; computed in 64 bits because 4-byte fields shift by 32.
    const uint64_t maxLength = (uint64_t{1} << (8 * lengthSize)) - 1;
    // This first pass only measures and checks. The second must skip the same empty units, or the
    // output would not match its size.
    uint64_t newSize = 0;
    for (const auto& nalu : nalus) {
        if (nalu.second == 0) {
            continue;
        }
        // A length that does not fit its field would be cut short and wreck the framing.
        if (nalu.second > maxLength) {
            detail::RaiseFraming("NAL unit too large for its length field");
        }
        newSize += lengthSize + nalu.second;
    }
    FF::PacketPtr out = AllocatePacket(newSize);
    uint8_t* write = out->data;
    for (const auto& [unit, unitSize] : nalus) {
        if (unitSize == 0) {
            continue;
        }
        // Most significant byte first: a 300-byte unit with 2-byte fields gives 01 2C.
        for (size_t i = lengthSize; i > 0; --i) {
            *write++ = static_cast<uint8_t>(unitSize >> (8 * (i - 1)));
        }
        write = Append(write, unit, unitSize);
    }
    return FinishPacket(std::move(out), *packet);
}

template SP<IDataPacket> AnnexBtoMp4(const SP<IDataPacket>&, size_t);
template SP<const IDataPacket> AnnexBtoMp4(const SP<const IDataPacket>&, size_t);

}  // namespace Quilex::Proc::CodecParsers
