// H.264 extradata conversion between avcC and Annex B, parameter sets in key frames, and
// slice classification.
#include <glog/logging.h>

#include <array>
#include <string>

#include "Host/Core/Bits.h"
#include "Host/Core/Exception.h"
#include "Proc/CodecParsers/Framing.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264Internal.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

namespace Quilex::Proc::CodecParsers {
namespace {

using detail::AllocatePacket;
using detail::AppendStartCodeUnits;
using detail::Fail;
using detail::FindTypedNalus;
using detail::FinishPacket;
using detail::NaluType;
using detail::NewBlob;
using detail::StartCodeUnitsSize;

// The index is the nal_unit_type itself, so the order must follow NALUTypes from 0 to 9.
const std::array<const char*, 10> NALU_TYPE_STRS = {
    "U", "Non-IDR", "Part. A", "Part. B", "Part. C", "IDR", "SEI", "SPS", "PPS", "AUD"};
// Shifted by one against H264_Slice_Type, because H264_SLICE_TYPE_NONE is -1: index 0 is "no
// slice" and I (2) sits at index 3.
const std::array<const char*, 6> SLICE_TYPE_STRS = {"U", "P", "B", "I", "SP", "SI"};

// What the avcC record can express: 5 bits of SPS count, 8 of PPS count, 16 of length.
constexpr size_t MAX_AVCC_SPS = 31;
constexpr size_t MAX_AVCC_PPS = 255;
constexpr size_t MAX_AVCC_UNIT_SIZE = 0xFFFF;

// (data, size) of a blob; a null blob reads as empty, which the avcC check refuses.
std::pair<const uint8_t*, size_t> Bytes(const SP<const IBlob>& blob) {
    // The pointer is borrowed from the blob and owns nothing, so the caller has to keep its
    // reference for as long as it uses the pair or any unit found in it.
    if (!blob) {
        return {nullptr, 0};
    }
    return {blob->GetDataConst(), blob->GetSize()};
}

// Writes one avcC entry: a 16-bit big-endian length, then the unit without a start code. A unit of
// 300 bytes gets the prefix 0x01 0x2C. The size is checked first because a longer unit would have
// its length cut to 16 bits and every entry after it would be read from the wrong place.
void AppendUnit16(std::string& out, const std::pair<const uint8_t*, size_t>& unit) {
    if (unit.second > MAX_AVCC_UNIT_SIZE) {
        Fail("Parameter set too large for the avcC header");
    }
    out.push_back(static_cast<char>(unit.second >> 8));
    out.push_back(static_cast<char>(unit.second & 0xFF));
    out.append(reinterpret_cast<const char*>(unit.first), unit.second);
}

// ISO/IEC 14496-15 requires chroma_format, the bit depths and the SPS extensions after the
// PPS of every profile but Baseline, Main and Extended; readers of the High profiles rely
// on them. The values come from the SPS itself; an SPS too broken to read them leaves the
// record without the extension rather than failing a conversion that needs no more.
void AppendProfileExtension(std::string& record, const std::pair<const uint8_t*, size_t>& spsUnit) {
    // Byte 0 is the NAL header and byte 1 is profile_idc, so the unit must hold at least 2 bytes.
    // Both callers see to that: one refuses a first SPS under 4 bytes, the other takes its unit
    // from GetFirstNaluOfType.
    const uint8_t profile = spsUnit.first[1];
    if (profile == 66 || profile == 77 || profile == 88) {
        return;
    }
    SPS_decoded sps;
    try {
        // DecodeSPS takes extradata, not a bare unit, so a start code goes in front to make it
        // Annex B. The explicit length 4 is needed because the literal starts with zero bytes and
        // would otherwise count as an empty string.
        const std::string annexB =
            std::string("\0\0\0\1", 4) +
            std::string(reinterpret_cast<const char*>(spsUnit.first), spsUnit.second);
        DecodeSPS(reinterpret_cast<const uint8_t*>(annexB.data()), annexB.size(), sps);
    } catch (const std::exception& e) {
        LOG(WARNING) << "avcC written without its profile extension, the SPS cannot be read: "
                     << Core::GetDescription(e);
        return;
    }
    // The reserved upper bits of these three bytes are written as ones. 4:2:0 (chroma_format_idc
    // 1) gives 0xFD, and 10-bit luma (bit_depth_luma_minus8 of 2) gives 0xFA in the next byte.
    record.push_back(static_cast<char>(0xFC | (sps.chroma_format_idc & 3)));
    record.push_back(static_cast<char>(0xF8 | (sps.bit_depth_luma_minus8 & 7)));
    record.push_back(static_cast<char>(0xF8 | (sps.bit_depth_chroma_minus8 & 7)));
    record.push_back(0);  // numOfSequenceParameterSetExt
}

void AppendStartCodeUnit(std::string& out, const std::pair<const uint8_t*, size_t>& unit) {
    out.append(reinterpret_cast<const char*>(NALU_START_CODE_4_BYTE.data()),
               NALU_START_CODE_4_BYTE.size());
    out.append(reinterpret_cast<const char*>(unit.first), unit.second);
}

// Splits the payload into units that point into its bytes; a packet without payload gives an empty
// list. Callers must finish with the list while the packet still holds that payload.
NaluList PayloadAnnexBUnits(const IDataPacket& packet) {
    NaluList nalus;
    const SP<const IBlob> payload = packet.GetData();
    if (payload) {
        FindAnnexBNalus(payload->GetDataConst(), payload->GetSize(), nalus);
    }
    return nalus;
}

// The size test has to come first, since NaluType reads the unit's first byte.
bool IsParameterSet(const std::pair<const uint8_t*, size_t>& unit) {
    return unit.second > 0 &&
           (NaluType(unit.first) == NALU_TYPE_SPS || NaluType(unit.first) == NALU_TYPE_PPS);
}

}  // namespace

SP<const IBlob> H264_Extradata_Mp4toAnnexB(const SP<const IBlob>& extradata) {
    const auto [data, size] = Bytes(extradata);
    // An empty or null blob throws here, so it is not handed back unchanged.
    if (!IsAvcCHeader(data, size)) {
        return extradata;
    }
    NaluList nalus;
    FindAvccHeaderNalus(data, size, nalus);
    return detail::StartCodeBlob(nalus);
}

SP<const IBlob> H264_Extradata_AnnexBtoMp4(const SP<const IBlob>& extradata) {
    const auto [data, size] = Bytes(extradata);
    if (IsAvcCHeader(data, size)) {
        return extradata;
    }
    NaluList nalus;
    FindAnnexBNalus(data, size, nalus);
    // Sorting by type drops everything else, such as SEI units, and groups all SPS ahead of all
    // PPS as the record demands, whatever their order in the input.
    const NaluList sps = FindTypedNalus(nalus, NALU_TYPE_SPS);
    const NaluList pps = FindTypedNalus(nalus, NALU_TYPE_PPS);
    if (sps.empty() || pps.empty()) {
        Fail("No sps or pps found!");
    }
    // Bytes 1 to 3 of this unit are copied into the record below, and byte 0 is its NAL header,
    // hence 4.
    if (sps.front().second < 4) {
        Fail("At least 4 bytes requires from first sps to form the avcc header");
    }
    // The count shares its byte with three reserved one bits. With 32 units, 0xE0 | 32 would still
    // be 0xE0 and a reader would see no SPS at all.
    if (sps.size() > MAX_AVCC_SPS) {
        Fail("Too many SPS for the avcC header");
    }
    if (pps.size() > MAX_AVCC_PPS) {
        Fail("Too many PPS for the avcC header");
    }
    std::string record;
    record.push_back(1);  // configurationVersion
    // AVCProfileIndication, profile_compatibility, AVCLevelIndication: SPS bytes 1 to 3.
    record.append(reinterpret_cast<const char*>(sps.front().first) + 1, 3);
    // The low two bits hold the length size minus one, so packets that go with this record must
    // use 4-byte NAL lengths.
    record.push_back(static_cast<char>(0xFF));  // reserved, lengthSizeMinusOne = 3
    record.push_back(static_cast<char>(0xE0 | sps.size()));
    for (const auto& unit : sps) {
        AppendUnit16(record, unit);
    }
    // Unlike the SPS count, this one fills its whole byte and has no reserved bits to set.
    record.push_back(static_cast<char>(pps.size()));
    for (const auto& unit : pps) {
        AppendUnit16(record, unit);
    }
    // Must come last, after the PPS entries, and uses the same SPS that supplied the profile bytes
    // above.
    AppendProfileExtension(record, sps.front());
    return NewBlob(record.data(), record.size());
}

SP<const IBlob> H264_AddPSsToHeader(const SP<const IBlob>& header, const SP<const IBlob>& extra) {
    const auto [headerData, headerSize] = Bytes(header);
    const auto [extraData, extraSize] = Bytes(extra);
    std::string out;
    if (IsAvcCHeader(headerData, headerSize)) {
        // All four units are looked up before anything is written, and a missing one throws, so
        // both inputs need an SPS and a PPS. Units are not compared: identical sets in both inputs
        // are written twice.
        const auto headerSps = detail::GetFirstNaluOfType(headerData, headerSize, NALU_TYPE_SPS);
        const auto extraSps = detail::GetFirstNaluOfType(extraData, extraSize, NALU_TYPE_SPS);
        const auto headerPps = detail::GetFirstNaluOfType(headerData, headerSize, NALU_TYPE_PPS);
        const auto extraPps = detail::GetFirstNaluOfType(extraData, extraSize, NALU_TYPE_PPS);
        // The header's first five bytes (version, profile, compatibility, level, length
        // size) stay; two SPS and two PPS follow.
        out.append(reinterpret_cast<const char*>(headerData), 5);
        // Three reserved one bits and an SPS count of 2.
        out.push_back(static_cast<char>(0xE2));
        AppendUnit16(out, headerSps);
        AppendUnit16(out, extraSps);
        out.push_back(2);
        AppendUnit16(out, headerPps);
        AppendUnit16(out, extraPps);
        // The header's SPS is used because the profile byte copied above came from the header too.
        AppendProfileExtension(out, headerSps);
    } else {
        // The header is copied byte for byte, including any units that are not parameter sets.
        out.append(reinterpret_cast<const char*>(headerData), headerSize);
        // The output has to stay Annex B throughout, so units from an avcC record, which have
        // lengths and no start codes, are rewritten one by one. Empty extra data throws in this
        // check.
        if (IsAvcCHeader(extraData, extraSize)) {
            NaluList nalus;
            FindAvccHeaderNalus(extraData, extraSize, nalus);
            for (const auto& unit : nalus) {
                AppendStartCodeUnit(out, unit);
            }
        } else {
            out.append(reinterpret_cast<const char*>(extraData), extraSize);
        }
    }
    return NewBlob(out.data(), out.size());
}

SP<IDataPacket> H264_ReplacePSs(const SP<IDataPacket>& packet, const uint8_t* data, size_t size) {
    if (!packet || !packet->IsKeyFrame()) {
        return packet;
    }
    NaluList parameterSets;
    // Only SPS and PPS are taken from the extradata; other units in it, such as SEI, are left out.
    for (const auto& unit : detail::SplitExtradata(data, size)) {
        if (IsParameterSet(unit)) {
            parameterSets.push_back(unit);
        }
    }
    NaluList others;
    for (const auto& unit : PayloadAnnexBUnits(*packet)) {
        // Drops the frame's own parameter sets, and empty units with them, while the rest keep
        // their order.
        if (unit.second > 0 && !IsParameterSet(unit)) {
            others.push_back(unit);
        }
    }
    // The buffer is sized from the same two lists that are written next, so neither may change in
    // between.
    FF::PacketPtr out =
        AllocatePacket(StartCodeUnitsSize(parameterSets) + StartCodeUnitsSize(others));
    // The inner call runs first and returns the position where it stopped, which is where the
    // outer call goes on. This puts the parameter sets ahead of the slices that refer to them.
    AppendStartCodeUnits(AppendStartCodeUnits(out->data, parameterSets), others);
    return FinishPacket(std::move(out), *packet);
}

SP<IDataPacket> InsertH264Extradata(const SP<IDataPacket>& packet,
                                    const SP<const IBlob>& extradata) {
    // Null means there is nothing to insert. It is tested before IsAvcCHeader, which throws on
    // empty data; an empty but non-null blob still throws there.
    if (!extradata) {
        return packet;
    }
    const auto [data, size] = Bytes(extradata);
    if (IsAvcCHeader(data, size) || !packet || !packet->IsKeyFrame()) {
        return packet;
    }
    // A single SPS or PPS in the frame is enough to leave it untouched, even if the other kind is
    // absent.
    for (const auto& unit : PayloadAnnexBUnits(*packet)) {
        if (IsParameterSet(unit)) {
            return packet;  // the stream carries its own parameter sets
        }
    }
    return detail::PrefixedPacket(*packet, data, size, MEDIA_TYPE_VIDEO);
}

std::pair<NALUTypes, H264_Slice_Type> GetH264Type(const SP<const IDataPacket>& packet, bool isMP4,
                                                  size_t lengthSize) {
    const std::pair<NALUTypes, H264_Slice_Type> none{NALU_TYPE_UNSPECIFIED, H264_SLICE_TYPE_NONE};
    if (!packet) {
        return none;
    }
    // Held until the function returns, because the units found below point into these bytes.
    const SP<const IBlob> payload = packet->GetData();
    const uint8_t* data = payload ? payload->GetDataConst() : nullptr;
    const size_t size = payload ? payload->GetSize() : 0;
    NaluList nalus;
    if (isMP4) {
        FindMP4Nalus(data, size, nalus, lengthSize);
    } else {
        FindAnnexBNalus(data, size, nalus);
    }
    for (const auto& [unit, unitSize] : nalus) {
        if (unitSize == 0) {
            continue;
        }
        const NALUTypes type = NaluType(unit);
        // Partitions B and C are passed over because they begin with slice_id rather than a slice
        // header, so the reads below would not find a slice type in them.
        if (type != NALU_TYPE_SLICE && type != NALU_TYPE_DPA && type != NALU_TYPE_IDR) {
            continue;
        }
        // Read straight from the unit: an emulation-prevention byte this early would need
        // a first_mb_in_slice of 65535 or more.
        Core::DataBitInput in(unit, unitSize);
        in.SkipBits(8);                                      // NAL unit header
        // The value is not used, but its length varies, so it must be decoded to reach slice_type.
        read_ue(in);                                         // first_mb_in_slice: ue(v)
        auto sliceType = static_cast<int32_t>(read_ue(in));  // slice_type: ue(v)
        if (sliceType >= 5) {
            sliceType -= 5;  // 5..9: every slice of the picture has this type
        }
        return {type, static_cast<H264_Slice_Type>(sliceType)};
    }
    return none;
}

std::string TypeToString(const std::pair<NALUTypes, H264_Slice_Type>& type) {
    const int nalu = type.first;
    // Undoes the offset of SLICE_TYPE_STRS: for (5, 2) the indices are 5, "IDR", and 3, "I".
    const int slice = static_cast<int>(type.second) + 1;
    std::string text = "nalu: ";
    text +=
        nalu >= 0 && nalu < static_cast<int>(NALU_TYPE_STRS.size()) ? NALU_TYPE_STRS[nalu] : "X";
    text += ", slice: ";
    text += slice >= 0 && slice < static_cast<int>(SLICE_TYPE_STRS.size()) ? SLICE_TYPE_STRS[slice]
                                                                           : "X";
    return text;
}

uint32_t GetFirstEmptyPSId(const SP<const IBlob>& extradata) {
    const auto [data, size] = Bytes(extradata);
    for (const auto& [unit, unitSize] : detail::SplitExtradata(data, size)) {
        if (unitSize == 0) {
            continue;
        }
        const NALUTypes type = NaluType(unit);
        if (type != NALU_TYPE_SPS && type != NALU_TYPE_PPS) {
            continue;
        }
        // The id is variable-length and comes after header bytes, so emulation-prevention bytes
        // are removed first to keep the bit positions right.
        const std::vector<uint8_t> rbsp = RemoveEmulationByte(unit, unitSize);
        Core::DataBitInput in(rbsp.data(), rbsp.size());
        // SPS: header, profile_idc, constraint flags, level_idc before the id.
        in.SkipBits(type == NALU_TYPE_SPS ? 32 : 8);
        if (type == NALU_TYPE_SPS) {
            // Called for its range check alone: the id is discarded, and one above 31 (255 for a
            // PPS) throws.
            detail::ReadUeMax(in, detail::MAX_SEQ_PARAMETER_SET_ID,
                              "H.264 SPS seq_parameter_set_id");
        } else {
            detail::ReadUeMax(in, detail::MAX_PIC_PARAMETER_SET_ID,
                              "H.264 PPS pic_parameter_set_id");
        }
    }
    // The ids are read (and a malformed set refused) but do not pick the answer yet.
    return 1;
}

}  // namespace Quilex::Proc::CodecParsers
