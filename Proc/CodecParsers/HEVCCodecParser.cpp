/*
 * Decodes the leading fields of HEVC parameter sets and moves those sets between Annex B and hvcC
 * form. Input is first classified by its front bytes; the decoders then pick the first unit of the
 * wanted type, strip its emulation bytes and read the fields strictly in coded order, since each
 * variable-length field fixes where the next one starts. The converters build on this: one walks
 * the arrays of a record, the other decodes the first VPS and SPS and writes a new record. Unit
 * lists hold pointers into the scanned buffer, so that buffer must outlive them.
 */
#include "Proc/CodecParsers/HEVCCodecParser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/Framing.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

namespace Quilex::Proc::CodecParsers {
namespace {

using detail::Fail;
using detail::NewBlob;
using detail::ReadU8;
using detail::ReadUeMax;

// Adds up as 1 version byte, 12 bytes of profile, tier, flags and level, 2 of segmentation, 1 each
// for parallelism, chroma format, luma depth and chroma depth, 2 of frame rate, 1 with the length
// size and 1 array count. The length size therefore sits at byte 21 and the array count at byte
// 22.
constexpr size_t HVCC_HEADER_SIZE = 23;  // fixed part, up to and including numOfArrays
constexpr size_t MAX_REORDER_WINDOW = 16;

// The legal ranges of the VPS and SPS fields read (7.4.3.1, 7.4.3.2.1).
constexpr uint32_t MAX_SPS_ID = 15;
constexpr uint32_t MAX_CHROMA_FORMAT_IDC = 3;
// Allows 16-bit samples, one more than hvcC can express; HEVC_Extradata_AnnexBtoHvcC checks the
// tighter limit itself.
constexpr uint32_t MAX_BIT_DEPTH_MINUS8 = 8;
constexpr uint32_t MAX_LOG2_MAX_PIC_ORDER_CNT_LSB_MINUS4 = 12;
constexpr uint32_t MAX_NUM_LAYER_SETS_MINUS1 = 1023;
// The largest legal value is 2^32 - 2, so the field still needs a full uint32_t.
constexpr uint32_t MAX_LATENCY_INCREASE_PLUS1 = UINT32_MAX - 1;
// The decoded picture buffer and reorder counts may exceed the DPB size of 16 in a damaged
// or careless stream; ComputeReorderWindow caps them, so they are refused only where they
// no longer fit the byte they are kept in.
constexpr uint32_t MAX_SUB_LAYER_PICTURE_COUNT = UINT8_MAX;
// FFmpeg and the hosts count a picture's width and height in an int.
constexpr uint32_t MAX_PICTURE_SIZE = INT32_MAX;
constexpr uint32_t MAX_HVCC_FIELD_16 = std::numeric_limits<uint16_t>::max();

// Drops the top bit and the lowest bit, which belongs to the layer id: 0x40 gives 32 (VPS) and
// 0x42 gives 33 (SPS). It reads data[0] unchecked, so the caller must have ruled out null and
// empty data, as GetHEVCType does.
uint8_t RawType(const uint8_t* data) { return static_cast<uint8_t>((data[0] >> 1) & 0x3F); }

// First unit of `type` in Annex B data.
std::pair<const uint8_t*, size_t> GetFirstNaluOfType(const uint8_t* data, size_t size,
                                                     HEVC_NALU_Types type) {
    // Length-prefixed records have no start codes to scan for, so they are refused before the
    // search. This call also rejects null and empty data, and anything under 4 bytes that does not
    // start with 01.
    if (IsHvcCHeader(data, size)) {
        Fail("Finding HEVC NALUs in hvcC is not implemented yet");
    }
    NaluList nalus;
    FindAnnexBNalus(data, size, nalus);
    for (const auto& nalu : nalus) {
        if (GetHEVCType(nalu.first, nalu.second) == type) {
            // The pair points into `data`; nothing is copied, so it is valid only as long as the
            // caller's buffer.
            return nalu;
        }
    }
    Fail("Can't find nalu of type " + std::to_string(static_cast<unsigned>(type)));
}

// pic_width_in_luma_samples or pic_height_in_luma_samples: never 0.
uint32_t ReadPictureSize(Core::DataBitInput& input, const char* field) {
    const uint32_t value = read_ue(input);
    // Zero is refused here because the minimum is 1, which the plain maximum check used for the
    // other fields does not cover.
    if (value == 0 || value > MAX_PICTURE_SIZE) {
        Fail(std::string(field) + " out of range: " + std::to_string(value) + " (1 to " +
             std::to_string(MAX_PICTURE_SIZE) + ")");
    }
    return value;
}

// SubWidthC and SubHeightC of Table 6-1: the conformance window counts chroma samples.
std::pair<uint64_t, uint64_t> ChromaSubsampling(uint8_t chromaFormatIdc) {
    // Horizontal, then vertical: 4:2:0 gives 2 and 2, 4:2:2 gives 2 and 1, while monochrome and
    // 4:4:4 give 1 and 1.
    return {(chromaFormatIdc == 1 || chromaFormatIdc == 2) ? 2 : 1, chromaFormatIdc == 1 ? 2 : 1};
}

// The luma samples the conformance window takes off each way, in 64 bits so that no offset
// can wrap them.
std::pair<uint64_t, uint64_t> WindowCrop(const HEVC_SPS& sps) {
    const auto [subWidthC, subHeightC] = ChromaSubsampling(sps.chroma_format_idc);
    // Each first offset is widened before the addition; in 32 bits, offsets of 4294967295 and 1
    // would add up to 0 and pass as no crop at all. With 4:2:2, a right offset of 4 and a bottom
    // offset of 4 take off 8 columns and 4 lines.
    return {subWidthC * (uint64_t{sps.conf_win_left_offset} + sps.conf_win_right_offset),
            subHeightC * (uint64_t{sps.conf_win_top_offset} + sps.conf_win_bottom_offset)};
}

// profile_tier_level( 1, maxNumSubLayersMinus1 ), H.265 7.3.3.
void ReadProfileTiersLevel(Core::DataBitInput& input, uint8_t maxNumSubLayersMinus1,
                           HEVC_PTL& ptl) {
    // Starts from zeros so that no value of an earlier decode survives a failure halfway through.
    ptl = HEVC_PTL{};
    ptl.general_profile_space = ReadU8(input, 2);
    ptl.general_tier_flag = ReadU8(input, 1);
    ptl.general_profile_idc = ReadU8(input, 5);
    for (uint8_t& byte : ptl.general_profile_compatibility_flags) {
        byte = ReadU8(input, 8);
    }
    for (uint8_t& byte : ptl.general_constraint_indicator_flags) {
        byte = ReadU8(input, 8);
    }
    ptl.general_level_idc = ReadU8(input, 8);

    // The flags of all sub-layers are coded before the first sub-layer's data, so they have to be
    // remembered for the second loop. The argument is at most 6 (see ReadMaxSubLayersMinus1),
    // which keeps the index inside the 7 entries.
    std::array<bool, HEVC_MAX_SUB_LAYERS> profilePresent{};
    std::array<bool, HEVC_MAX_SUB_LAYERS> levelPresent{};
    for (unsigned i = 0; i < maxNumSubLayersMinus1; ++i) {
        profilePresent[i] = input.ReadBit();  // sub_layer_profile_present_flag[i]
        levelPresent[i] = input.ReadBit();    // sub_layer_level_present_flag[i]
    }
    if (maxNumSubLayersMinus1 > 0) {
        // Flags and padding together always fill 16 bits when there are lower sub-layers: for a
        // value of 2, 4 flag bits are followed by 2 * (8 - 2) = 12 padding bits. With a value of 0
        // neither is coded, so nothing may be skipped.
        input.SkipBits(2 * (8 - maxNumSubLayersMinus1));  // reserved_zero_2bits
    }
    for (unsigned i = 0; i < maxNumSubLayersMinus1; ++i) {
        if (profilePresent[i]) {
            // Same layout as the general part without the level: 2 + 1 + 5 + 32 + 48 = 88 bits.
            // Skipping a wrong amount would shift every field read after the profile block.
            input.SkipBits(88);  // sub_layer profile space .. inbld/reserved flag
        }
        if (levelPresent[i]) {
            input.SkipBits(8);  // sub_layer_level_idc
        }
    }
}

// A coded 7 is legal syntax (3 bits) but not a legal value; the sub-layer arrays hold 7.
uint8_t ReadMaxSubLayersMinus1(Core::DataBitInput& input, const char* refusal) {
    const uint8_t value = ReadU8(input, 3);
    // Must be checked before the value is used, because it becomes the last index into the
    // sub-layer arrays and the loop bound of the readers.
    if (value >= HEVC_MAX_SUB_LAYERS) {
        Fail(refusal);
    }
    return value;
}

// The names of the sub-layer ordering fields in a refusal.
struct SubLayerOrderingNames {
    const char* decPicBufferingMinus1;
    const char* numReorderPics;
    const char* latencyIncreasePlus1;
};

// Kept as data so that one reader serves both parameter sets and still names the exact field it
// refuses.
constexpr SubLayerOrderingNames VPS_ORDERING_NAMES{"HEVC VPS vps_max_dec_pic_buffering_minus1",
                                                   "HEVC VPS vps_max_num_reorder_pics",
                                                   "HEVC VPS vps_max_latency_increase_plus1"};
constexpr SubLayerOrderingNames SPS_ORDERING_NAMES{"HEVC SPS sps_max_dec_pic_buffering_minus1",
                                                   "HEVC SPS sps_max_num_reorder_pics",
                                                   "HEVC SPS sps_max_latency_increase_plus1"};

// The three ue(v) arrays of the sub-layer ordering info (VPS and SPS alike). Without
// the present flag only the highest sub-layer is coded and applies to all lower ones.
void ReadSubLayerOrdering(Core::DataBitInput& input, uint8_t maxSubLayersMinus1,
                          const SubLayerOrderingNames& names,
                          std::array<uint8_t, HEVC_MAX_SUB_LAYERS>& decPicBufferingMinus1,
                          std::array<uint8_t, HEVC_MAX_SUB_LAYERS>& numReorderPics,
                          std::array<uint32_t, HEVC_MAX_SUB_LAYERS>& latencyIncreasePlus1) {
    const bool orderingInfoPresent = input.ReadBit();  // *_sub_layer_ordering_info_present_flag
    // Without the flag the loop starts at the highest index and runs once. For maxSubLayersMinus1
    // of 2, only entry 2 is read and the copy below fills entries 0 and 1; with the flag, entries
    // 0, 1 and 2 are all read. The three values of one sub-layer are coded together, so they
    // cannot be read array by array.
    for (unsigned i = orderingInfoPresent ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        decPicBufferingMinus1[i] =
            ReadUeMax<uint8_t>(input, MAX_SUB_LAYER_PICTURE_COUNT, names.decPicBufferingMinus1);
        numReorderPics[i] =
            ReadUeMax<uint8_t>(input, MAX_SUB_LAYER_PICTURE_COUNT, names.numReorderPics);
        latencyIncreasePlus1[i] =
            ReadUeMax(input, MAX_LATENCY_INCREASE_PLUS1, names.latencyIncreasePlus1);
    }
    if (!orderingInfoPresent) {
        for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
            decPicBufferingMinus1[i] = decPicBufferingMinus1[maxSubLayersMinus1];
            numReorderPics[i] = numReorderPics[maxSubLayersMinus1];
            latencyIncreasePlus1[i] = latencyIncreasePlus1[maxSubLayersMinus1];
        }
    }
}

unsigned ReorderWindow(const std::array<uint8_t, HEVC_MAX_SUB_LAYERS>& numReorderPics,
                       uint8_t maxSubLayersMinus1) {
    // The record structs are public and can be filled without the decoders, so the index is
    // clamped again here to stay inside the array.
    const size_t highest = std::min<size_t>(maxSubLayersMinus1, HEVC_MAX_SUB_LAYERS - 1);
    // A coded 3 stays 3, while a coded 20, which the reader accepts, becomes 16.
    return static_cast<unsigned>(std::min<size_t>(numReorderPics[highest], MAX_REORDER_WINDOW));
}

// Together with BlobSize this turns a null blob into null data of size 0, which IsHvcCHeader then
// refuses with an exception instead of a null dereference in the callers.
const uint8_t* BlobData(const SP<const IBlob>& blob) {
    return blob ? blob->GetDataConst() : nullptr;
}
size_t BlobSize(const SP<const IBlob>& blob) { return blob ? blob->GetSize() : 0; }

}  // namespace

HEVC_NALU_Types GetHEVCType(const uint8_t* data, size_t size) {
    // The HEVC unit header is 2 bytes long, so a shorter unit cannot be classified even though the
    // type sits in the first byte.
    if (!data || size < 2) {
        return HEVC_NALU_INVALID;
    }
    const uint8_t type = RawType(data);
    // Reserved and unspecified values are folded into one result, so the cast below yields only
    // values that have an enumerator.
    if ((type >= 10 && type <= 15) || (type >= 22 && type <= 31) || type >= 41) {
        return HEVC_NALU_INVALID;
    }
    return static_cast<HEVC_NALU_Types>(type);
}

bool IsVclNalu(const std::pair<const uint8_t*, size_t>& nalu) {
    const HEVC_NALU_Types type = GetHEVCType(nalu.first, nalu.second);
    // The first comparison needs no lower bound because the enum is unsigned, and 10 to 15 never
    // get here since GetHEVCType has turned them into HEVC_NALU_INVALID. That value, 64, fails
    // both tests, so malformed units count as non-VCL.
    return type <= HEVC_NALU_RASL_R || (type >= HEVC_NALU_BLA_W_LP && type <= HEVC_NALU_CRA);
}

unsigned HEVC_VPS::ComputeReorderWindow() const {
    return ReorderWindow(vps_max_num_reorder_pics, vps_max_sub_layers_minus1);
}

unsigned HEVC_SPS::ComputeReorderWindow() const {
    return ReorderWindow(sps_max_num_reorder_pics, sps_max_sub_layers_minus1);
}

std::pair<uint32_t, uint32_t> HEVC_SPS::GetVisibleSize() const {
    const auto [cropX, cropY] = WindowCrop(*this);
    // Keeps the subtractions below from wrapping. HEVCDecodeSPS stores the offsets before it
    // refuses a bad window, so a record kept after that exception can still take this branch; a
    // default record gives 0 by 0.
    if (cropX >= pic_width_in_luma_samples || cropY >= pic_height_in_luma_samples) {
        return {pic_width_in_luma_samples, pic_height_in_luma_samples};
    }
    return {static_cast<uint32_t>(pic_width_in_luma_samples - cropX),
            static_cast<uint32_t>(pic_height_in_luma_samples - cropY)};
}

void HEVCDecodeVPS(const uint8_t* data, size_t size, HEVC_VPS& vps) {
    const auto nalu = GetFirstNaluOfType(data, size, HEVC_NALU_VPS);
    // An encoder inserts a 03 byte after two zero bytes wherever the payload could look like a
    // start code. Those bytes must go before bit reading, or every field behind one would be 8
    // bits off.
    const std::vector<uint8_t> rbsp = RemoveEmulationByte(nalu.first, nalu.second);
    Core::DataBitInput input(rbsp.data(), rbsp.size());
    // Cleared only after the unit has been found, which is what leaves the caller's record
    // unchanged when there is none.
    vps = HEVC_VPS{};
    input.SkipBits(16);  // nal_unit_header
    vps.vps_video_parameter_set_id = ReadU8(input, 4);
    input.SkipBits(8);  // vps_base_layer_internal_flag, _available_flag, vps_max_layers_minus1
    // Read ahead of the profile block and the ordering info because both take their number of
    // sub-layers from it.
    vps.vps_max_sub_layers_minus1 = ReadMaxSubLayersMinus1(
        input, "HEVC VPS has vps_max_sub_layers_minus1 7, at most 6 is allowed");
    vps.vps_temporal_id_nesting_flag = ReadU8(input, 1);
    input.SkipBits(16);  // vps_reserved_0xffff_16bits
    ReadProfileTiersLevel(input, vps.vps_max_sub_layers_minus1, vps.ptl);
    ReadSubLayerOrdering(input, vps.vps_max_sub_layers_minus1, VPS_ORDERING_NAMES,
                         vps.vps_max_dec_pic_buffering_minus1, vps.vps_max_num_reorder_pics,
                         vps.vps_max_latency_increase_plus1);
    vps.vps_max_layer_id = ReadU8(input, 6);
    vps.vps_num_layer_sets_minus1 =
        ReadUeMax<uint16_t>(input, MAX_NUM_LAYER_SETS_MINUS1, "HEVC VPS vps_num_layer_sets_minus1");
}

void HEVCDecodeSPS(const uint8_t* data, size_t size, HEVC_SPS& sps) {
    const auto nalu = GetFirstNaluOfType(data, size, HEVC_NALU_SPS);
    const std::vector<uint8_t> rbsp = RemoveEmulationByte(nalu.first, nalu.second);
    Core::DataBitInput input(rbsp.data(), rbsp.size());
    // As in HEVCDecodeVPS, the reset comes after the lookup, so a missing SPS does not wipe the
    // caller's record.
    sps = HEVC_SPS{};
    input.SkipBits(16);  // nal_unit_header
    sps.sps_video_parameter_set_id = ReadU8(input, 4);
    sps.sps_max_sub_layers_minus1 = ReadMaxSubLayersMinus1(
        input, "HEVC SPS has sps_max_sub_layers_minus1 7, at most 6 is allowed");
    sps.sps_temporal_id_nesting_flag = ReadU8(input, 1);
    ReadProfileTiersLevel(input, sps.sps_max_sub_layers_minus1, sps.ptl);
    sps.sps_seq_parameter_set_id =
        ReadUeMax<uint8_t>(input, MAX_SPS_ID, "HEVC SPS sps_seq_parameter_set_id");
    sps.chroma_format_idc =
        ReadUeMax<uint8_t>(input, MAX_CHROMA_FORMAT_IDC, "HEVC SPS chroma_format_idc");
    // The flag is coded for 4:4:4 only; reading it for another format would consume the first bit
    // of the picture width.
    if (sps.chroma_format_idc == 3) {
        sps.separate_colour_plane_flag = ReadU8(input, 1);
    }
    sps.pic_width_in_luma_samples = ReadPictureSize(input, "HEVC SPS pic_width_in_luma_samples");
    sps.pic_height_in_luma_samples = ReadPictureSize(input, "HEVC SPS pic_height_in_luma_samples");
    // Without a window the offsets are not coded and keep the 0 from the reset, so the visible
    // size equals the coded size.
    if (input.ReadBit()) {  // conformance_window_flag
        sps.conf_win_left_offset = read_ue(input);
        sps.conf_win_right_offset = read_ue(input);
        sps.conf_win_top_offset = read_ue(input);
        sps.conf_win_bottom_offset = read_ue(input);
        // The window must keep at least one sample each way.
        const auto [cropX, cropY] = WindowCrop(sps);
        // Compared with >= because a crop equal to the picture size leaves nothing: a 16 sample
        // wide 4:2:0 picture allows left and right offsets adding up to 7 (14 samples) but not 8.
        if (cropX >= sps.pic_width_in_luma_samples || cropY >= sps.pic_height_in_luma_samples) {
            Fail("HEVC SPS conformance window out of range: " + std::to_string(cropX) + "x" +
                 std::to_string(cropY) + " of a " + std::to_string(sps.pic_width_in_luma_samples) +
                 "x" + std::to_string(sps.pic_height_in_luma_samples) + " picture");
        }
    }
    sps.bit_depth_luma_minus8 =
        ReadUeMax<uint8_t>(input, MAX_BIT_DEPTH_MINUS8, "HEVC SPS bit_depth_luma_minus8");
    sps.bit_depth_chroma_minus8 =
        ReadUeMax<uint8_t>(input, MAX_BIT_DEPTH_MINUS8, "HEVC SPS bit_depth_chroma_minus8");
    sps.log2_max_pic_order_cnt_lsb_minus4 = ReadUeMax<uint8_t>(
        input, MAX_LOG2_MAX_PIC_ORDER_CNT_LSB_MINUS4, "HEVC SPS log2_max_pic_order_cnt_lsb_minus4");
    ReadSubLayerOrdering(input, sps.sps_max_sub_layers_minus1, SPS_ORDERING_NAMES,
                         sps.sps_max_dec_pic_buffering_minus1, sps.sps_max_num_reorder_pics,
                         sps.sps_max_latency_increase_plus1);
}

bool IsHvcCHeader(const uint8_t* data, size_t size) {
    if (!data || size == 0) {
        Fail("Not enougth data to determine HEVC header type");
    }
    // The version test comes first, so data starting with 01 is accepted at any length; everything
    // else needs the 4 bytes that FindBrokenHVCCHeader demands.
    return data[0] == 1 || FindBrokenHVCCHeader(data, size);
}

bool FindBrokenHVCCHeader(const uint8_t* data, size_t size) {
    if (!data || size < 4) {
        Fail("Not enougth data to determine h264 format type");
    }
    const bool startCode4 = data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
    const bool startCode3 = data[0] == 0 && data[1] == 0 && data[2] == 1;
    // Start codes have to be ruled out before the zero scan, because 00 00 00 01 also has 01 as
    // its first non-zero byte and Annex B data would otherwise be taken for a damaged record.
    if (startCode4 || startCode3 || data[0] == 1) {
        return false;
    }
    const uint8_t* firstNonZero = std::find_if(data, data + size, [](uint8_t b) { return b != 0; });
    // The end test must come first: for data that is all zeros the iterator points past the buffer
    // and may not be read.
    return firstNonZero == data + size || *firstNonZero == 1;
}

bool RecoverHVCCHeader(uint8_t* data, size_t size) {
    if (!data) {
        return false;
    }
    // Non-null data of fewer than 4 bytes throws here rather than returning false, so the two
    // writes below stay inside the buffer.
    if (FindBrokenHVCCHeader(data, size)) {
        data[0] = data[1];
        data[1] = data[2];
    }
    return true;
}

size_t GetHvccNALULengthSize(const uint8_t* data, size_t size) {
    if (!IsHvcCHeader(data, size)) {
        return 0;
    }
    if (size < HVCC_HEADER_SIZE) {
        Fail("Not enougth data to determine HEVC NALU length size");
    }
    // The two low bits hold the size minus one: 0xFF gives 3 + 1 = 4 bytes. A damaged record needs
    // no repair for this, as the repair changes only bytes 0 and 1.
    return (data[21] & 3) + 1u;  // lengthSizeMinusOne
}

void FindHvccHeaderNalus(const uint8_t* data, size_t size, NaluList& nalus) {
    if (!data || size < HVCC_HEADER_SIZE) {
        Fail("hvcC header is too small");
    }
    // Damaged records are not accepted here; callers repair them first, as
    // HEVC_Extradata_hvcCtoAnnexB does.
    if (data[0] != 1) {
        Fail("Unknown hvcC version");
    }
    // From here on `position` never passes `size`, since each step forward is checked first. The
    // unsigned differences below rely on that and would wrap to huge values otherwise.
    const unsigned numOfArrays = data[22];
    size_t position = HVCC_HEADER_SIZE;
    for (unsigned array = 0; array < numOfArrays; ++array) {
        // array_completeness, reserved, NAL_unit_type; numNalus.
        if (size - position < 3) {
            Fail("hvcC header has wring structure");
        }
        // Big-endian, so bytes 01 02 mean 258 units. The type byte at `position` is not looked at;
        // the units are told apart by their own headers.
        const unsigned numNalus = (data[position + 1] << 8) | data[position + 2];
        position += 3;
        for (unsigned i = 0; i < numNalus; ++i) {
            if (size - position < 2) {
                Fail("hvcC header has wrong structure");
            }
            const size_t length = (static_cast<size_t>(data[position]) << 8) | data[position + 1];
            // Written as a subtraction from the bytes left, which cannot overflow and is valid
            // because 2 bytes were just proven present.
            if (size - position - 2 < length) {
                Fail("hvcC header has wrong structure");
            }
            // Points into the record without copying. Units added before a later failure stay in
            // the caller's list.
            nalus.emplace_back(data + position + 2, length);
            position += 2 + length;
        }
    }
}

SP<const IBlob> HEVC_Extradata_hvcCtoAnnexB(const SP<const IBlob>& extradata) {
    if (!IsHvcCHeader(BlobData(extradata), BlobSize(extradata))) {
        return extradata;
    }
    SP<const IBlob> record = extradata;
    // The caller's blob is const and may be shared, so the repair works on a copy. The copy leads
    // with 01 only if byte 1 was 01; otherwise, as with all zeros, FindHvccHeaderNalus refuses it
    // by its version check.
    if (extradata->GetDataConst()[0] != 1) {  // the damaged form
        SP<IBlob> repaired = NewBlob(extradata->GetDataConst(), extradata->GetSize());
        RecoverHVCCHeader(repaired->GetData(), repaired->GetSize());
        record = repaired;
    }
    NaluList nalus;
    FindHvccHeaderNalus(record->GetDataConst(), record->GetSize(), nalus);
    return detail::StartCodeBlob(nalus);
}

SP<const IBlob> HEVC_Extradata_AnnexBtoHvcC(const SP<const IBlob>& extradata) {
    const uint8_t* data = BlobData(extradata);
    const size_t size = BlobSize(extradata);
    HEVC_VPS vps;
    HEVC_SPS sps;
    // Both decoders throw when their unit is missing or the data is already hvcC, so a record is
    // never written without a VPS and an SPS.
    HEVCDecodeVPS(data, size, vps);
    HEVCDecodeSPS(data, size, sps);
    // The record keeps each depth in 3 bits. A value of 8 (16-bit samples) is legal in the SPS but
    // does not fit, so it is refused before anything is written.
    if (sps.bit_depth_luma_minus8 > 7 || sps.bit_depth_chroma_minus8 > 7) {
        Fail("HEVC bit depth does not fit hvcC");
    }

    // One array per type, in this order, each unit kept in stream order.
    constexpr std::array<HEVC_NALU_Types, 5> arrayTypes = {
        HEVC_NALU_VPS, HEVC_NALU_SPS, HEVC_NALU_PPS, HEVC_NALU_SEI_PREFIX, HEVC_NALU_SEI_SUFFIX};
    std::array<NaluList, arrayTypes.size()> arrays;
    NaluList nalus;
    FindAnnexBNalus(data, size, nalus);
    for (const auto& nalu : nalus) {
        const auto slot =
            std::find(arrayTypes.begin(), arrayTypes.end(), GetHEVCType(nalu.first, nalu.second));
        // Other units, such as slices or delimiters, match no slot and are left out of the record.
        if (slot != arrayTypes.end()) {
            arrays[static_cast<size_t>(slot - arrayTypes.begin())].push_back(nalu);
        }
    }
    unsigned numOfArrays = 0;
    for (const NaluList& units : arrays) {
        // Counts and lengths are written as 16-bit fields below, so all of them are checked before
        // the first byte goes out.
        if (units.size() > MAX_HVCC_FIELD_16) {
            Fail("Too many HEVC NAL units of one type for hvcC");
        }
        for (const auto& unit : units) {
            if (unit.second > MAX_HVCC_FIELD_16) {
                Fail("HEVC NAL unit too large for hvcC");
            }
        }
        // Empty arrays are skipped when writing, so they must not be counted either; a reader
        // would otherwise look for arrays that are not there. VPS, SPS and PPS alone give 3.
        numOfArrays += units.empty() ? 0 : 1;
    }

    std::string bytes;
    {
        // The writer gets its own block so that it is flushed and destroyed before `bytes` is
        // copied into the result. The writes up to the array count must add up to the 23 bytes of
        // HVCC_HEADER_SIZE.
        Core::DataBitOutput output(Core::DataOutputString::Create(&bytes));
        output.WriteBits(1, 8);  // configurationVersion
        output.WriteBits(vps.ptl.general_profile_space, 2);
        output.WriteBits(vps.ptl.general_tier_flag, 1);
        output.WriteBits(vps.ptl.general_profile_idc, 5);
        // The 2 + 1 + 5 bits above fill one byte, so the flag bytes start on a byte boundary. They
        // go out exactly as they were read.
        output.WriteData(vps.ptl.general_profile_compatibility_flags.data(),
                         vps.ptl.general_profile_compatibility_flags.size());
        output.WriteData(vps.ptl.general_constraint_indicator_flags.data(),
                         vps.ptl.general_constraint_indicator_flags.size());
        output.WriteBits(vps.ptl.general_level_idc, 8);
        output.WriteBits(0xF, 4);   // reserved
        output.WriteBits(0, 12);    // min_spatial_segmentation_idc
        output.WriteBits(0x3F, 6);  // reserved
        output.WriteBits(0, 2);     // parallelismType: unknown
        output.WriteBits(0x3F, 6);  // reserved
        output.WriteBits(sps.chroma_format_idc, 2);
        output.WriteBits(0x1F, 5);  // reserved
        output.WriteBits(sps.bit_depth_luma_minus8, 3);
        output.WriteBits(0x1F, 5);  // reserved
        output.WriteBits(sps.bit_depth_chroma_minus8, 3);
        output.WriteBits(0, 16);                                  // avgFrameRate: unspecified
        output.WriteBits(0, 2);                                   // constantFrameRate: unknown
        // At most 6 + 1 = 7, because the decoder refused a coded 7; 8 would not fit the 3 bits.
        output.WriteBits(vps.vps_max_sub_layers_minus1 + 1u, 3);  // numTemporalLayers
        output.WriteBits(vps.vps_temporal_id_nesting_flag, 1);    // temporalIdNested
        output.WriteBits(3, 2);  // lengthSizeMinusOne: 4-byte lengths
        output.WriteBits(numOfArrays, 8);
        for (size_t a = 0; a < arrays.size(); ++a) {
            if (arrays[a].empty()) {
                continue;
            }
            output.WriteBits(0, 1);  // array_completeness: more may come in-band
            output.WriteBits(0, 1);  // reserved
            // The types in this table run from 32 to 40 and fit 6 bits. With the two bits before
            // it this makes one byte, the one FindHvccHeaderNalus steps over.
            output.WriteBits(arrayTypes[a], 6);
            output.WriteBits(arrays[a].size(), 16);  // numNalus
            for (const auto& unit : arrays[a]) {
                output.WriteBits(unit.second, 16);  // nalUnitLength
                output.WriteData(unit.first, unit.second);
            }
        }
        output.Flush();
    }
    return NewBlob(bytes.data(), bytes.size());
}

SP<IDataPacket> InsertHEVCExtradata(const SP<IDataPacket>& packet,
                                    const SP<const IBlob>& extradata) {
    // Tested before the extradata is examined, so hvcC extradata goes unnoticed on packets that
    // are not key frames.
    if (!extradata || !packet || !packet->IsKeyFrame()) {
        return packet;
    }
    // Length-prefixed bytes in front of start-code data would make the packet undecodable. Empty
    // extradata also throws here, inside IsHvcCHeader.
    if (IsHvcCHeader(extradata->GetDataConst(), extradata->GetSize())) {
        Fail("Trying to insert hvcC extradata into annexB packet");
    }
    const AVPacket* source = packet->GetAVPacket();
    // Guards the cast: a negative size would turn into a huge size_t and send the scan past the
    // buffer.
    const size_t size = source->size > 0 ? static_cast<size_t>(source->size) : 0;
    NaluList nalus;
    FindAnnexBNalus(source->data, size, nalus);
    for (const auto& nalu : nalus) {
        const HEVC_NALU_Types type = GetHEVCType(nalu.first, nalu.second);
        // One parameter set of any of the three types is enough to leave the packet alone, even if
        // the other two are absent.
        if (type == HEVC_NALU_VPS || type == HEVC_NALU_SPS || type == HEVC_NALU_PPS) {
            return packet;  // the key frame carries its own parameter sets
        }
    }
    return detail::PrefixedPacket(*packet, extradata->GetDataConst(), extradata->GetSize(),
                                  MEDIA_TYPE_VIDEO);
}

}  // namespace Quilex::Proc::CodecParsers
