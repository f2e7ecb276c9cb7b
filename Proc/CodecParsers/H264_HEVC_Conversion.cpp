// Packet conversions between the length-prefixed and the Annex B framing.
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

template <class T>
SP<T> Mp4toAnnexB(const SP<T>& packet, size_t lengthSize, const SP<const IBlob> extradata,
                  const std::string& codecId) {
    if (!packet) {
        return packet;
    }
    // Non-key packets need no parameter sets, and 3- and 4-byte length fields have room
    // for a start code: overwrite them instead of copying the payload.
    if ((lengthSize == 3 || lengthSize == 4) && !packet->IsKeyFrame()) {
        return InplaceConvertMP4ToAnnexB(packet, lengthSize);
    }
    if (lengthSize == 0) {
        detail::RaiseFraming("Invalid header size");
    }
    return InsertAnnexBHeader(packet, lengthSize, extradata, codecId);
}

template SP<IDataPacket> Mp4toAnnexB(const SP<IDataPacket>&, size_t, const SP<const IBlob>,
                                     const std::string&);
template SP<const IDataPacket> Mp4toAnnexB(const SP<const IDataPacket>&, size_t,
                                           const SP<const IBlob>, const std::string&);

SP<IDataPacket> InsertAnnexBHeader(const SP<const IDataPacket> packet, size_t lengthSize,
                                   const SP<const IBlob> extradata, const std::string& codecId) {
    const SP<const IBlob> parameterSets = ParameterSetsAnnexB(extradata, codecId);
    if (!packet) {
        return nullptr;
    }
    const SP<const IBlob> payload = packet->GetData();
    const uint8_t* data = payload ? payload->GetDataConst() : nullptr;
    const size_t size = payload ? payload->GetSize() : 0;

    NaluList nalus;
    FindMP4Nalus(data, size, nalus, lengthSize);

    const bool key = packet->IsKeyFrame();
    const size_t headerSize = key ? parameterSets->GetSize() : 0;
    FF::PacketPtr out = AllocatePacket(headerSize + StartCodeUnitsSize(nalus));
    uint8_t* write = out->data;
    if (key) {
        write = Append(write, parameterSets->GetDataConst(), headerSize);
    }
    AppendStartCodeUnits(write, nalus);
    return FinishPacket(std::move(out), *packet);
}

template <class T>
SP<T> AnnexBtoMp4(const SP<T>& packet, size_t lengthSize) {
    if (!packet) {
        return packet;
    }
    if (lengthSize < 1 || lengthSize > 4) {
        detail::RaiseFraming("Invalid header size");
    }
    const SP<const IBlob> payload = packet->GetData();
    NaluList nalus;
    if (payload) {
        FindAnnexBNalus(payload->GetDataConst(), payload->GetSize(), nalus);
    }

    const uint64_t maxLength = (uint64_t{1} << (8 * lengthSize)) - 1;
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
