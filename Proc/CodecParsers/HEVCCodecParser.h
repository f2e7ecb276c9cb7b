#pragma once
// HEVC (ITU-T H.265) bitstream tools: NAL unit classification, the leading part of the
// video and sequence parameter sets (7.3.2.1, 7.3.2.2.1, 7.3.3), and the
// HEVCDecoderConfigurationRecord (hvcC, ISO/IEC 14496-15 8.3.3.1): recognising it,
// including a damaged form some muxers write, repairing it, converting it to and from
// Annex B parameter sets, and putting Annex B parameter sets in front of key frames.
//
// All functions are stateless. Errors are Quilex::Exception with a fixed description;
// parameter sets are read through the bounds-checked bit reader, so a truncated unit
// fails with Core::IOException instead of reading past its end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Host/Core/Bits.h"
#include "Host/Core/Blob.h"
#include "Host/Core/Packet.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc::CodecParsers {

// nal_unit_type (H.265 Table 7-1): (first header byte >> 1) & 63. 64 means no valid type.
enum HEVC_NALU_Types : uint8_t {
    HEVC_NALU_TRAIL_N = 0,
    HEVC_NALU_TRAIL_R = 1,
    HEVC_NALU_TSA_N = 2,
    HEVC_NALU_TSA_R = 3,
    HEVC_NALU_STSA_N = 4,
    HEVC_NALU_STSA_R = 5,
    HEVC_NALU_RADL_N = 6,
    HEVC_NALU_RADL_R = 7,
    HEVC_NALU_RASL_N = 8,
    HEVC_NALU_RASL_R = 9,
    // 16..21: the IRAP pictures.
    HEVC_NALU_BLA_W_LP = 16,
    HEVC_NALU_BLA_W_RADL = 17,
    HEVC_NALU_BLA_N_LP = 18,
    HEVC_NALU_IDR_W_RADL = 19,
    HEVC_NALU_IDR_N_LP = 20,
    HEVC_NALU_CRA = 21,
    HEVC_NALU_VPS = 32,
    HEVC_NALU_SPS = 33,
    HEVC_NALU_PPS = 34,
    HEVC_NALU_AUD = 35,
    HEVC_NALU_EOS = 36,
    HEVC_NALU_EOB = 37,
    HEVC_NALU_FD = 38,
    HEVC_NALU_SEI_PREFIX = 39,
    HEVC_NALU_SEI_SUFFIX = 40,
    HEVC_NALU_INVALID = 64,
};

// Sub-layer arrays have room for the standard's 7 sub-layers (sps_max_sub_layers_minus1
// 0..6); a coded 7 is refused.
inline constexpr size_t HEVC_MAX_SUB_LAYERS = 7;

// profile_tier_level( 1, maxNumSubLayersMinus1 ): the general part. Sub-layer profile and
// level data are read and dropped.
struct HEVC_PTL {
    uint8_t general_profile_space = 0;
    uint8_t general_tier_flag = 0;
    uint8_t general_profile_idc = 0;
    std::array<uint8_t, 4> general_profile_compatibility_flags{};  // as read, MSB first
    // The 48 bits after the compatibility flags: progressive/interlaced/non-packed/
    // frame-only source flags and the constraint and reserved bits, as read.
    std::array<uint8_t, 6> general_constraint_indicator_flags{};
    uint8_t general_level_idc = 0;
};

// Every ue(v) field is refused above its legal maximum as it is read (see HEVCDecodeVPS),
// so none keeps only the low bits of what was coded.
struct HEVC_VPS {
    uint8_t vps_video_parameter_set_id = 0;
    uint8_t vps_max_sub_layers_minus1 = 0;
    uint8_t vps_temporal_id_nesting_flag = 0;
    HEVC_PTL ptl;
    std::array<uint8_t, HEVC_MAX_SUB_LAYERS> vps_max_dec_pic_buffering_minus1{};
    std::array<uint8_t, HEVC_MAX_SUB_LAYERS> vps_max_num_reorder_pics{};
    std::array<uint32_t, HEVC_MAX_SUB_LAYERS> vps_max_latency_increase_plus1{};
    uint8_t vps_max_layer_id = 0;
    uint16_t vps_num_layer_sets_minus1 = 0;

    // vps_max_num_reorder_pics of the highest sub-layer, at most 16.
    unsigned ComputeReorderWindow() const;
};

struct HEVC_SPS {
    uint8_t sps_video_parameter_set_id = 0;
    uint8_t sps_max_sub_layers_minus1 = 0;
    uint8_t sps_temporal_id_nesting_flag = 0;
    HEVC_PTL ptl;
    uint8_t sps_seq_parameter_set_id = 0;
    uint8_t chroma_format_idc = 0;
    uint8_t separate_colour_plane_flag = 0;
    uint32_t pic_width_in_luma_samples = 0;
    uint32_t pic_height_in_luma_samples = 0;
    // In chroma sample units; 0 without a conformance window.
    uint32_t conf_win_left_offset = 0;
    uint32_t conf_win_right_offset = 0;
    uint32_t conf_win_top_offset = 0;
    uint32_t conf_win_bottom_offset = 0;
    uint8_t bit_depth_luma_minus8 = 0;
    uint8_t bit_depth_chroma_minus8 = 0;
    uint8_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    std::array<uint8_t, HEVC_MAX_SUB_LAYERS> sps_max_dec_pic_buffering_minus1{};
    std::array<uint8_t, HEVC_MAX_SUB_LAYERS> sps_max_num_reorder_pics{};
    std::array<uint32_t, HEVC_MAX_SUB_LAYERS> sps_max_latency_increase_plus1{};

    // sps_max_num_reorder_pics of the highest sub-layer, at most 16.
    unsigned ComputeReorderWindow() const;
    // (width, height) inside the conformance window (H.265 7.4.3.2.1, Table 6-1):
    // 1920x1088 4:2:0 with conf_win_bottom_offset 4 is 1920x1080. Counted in 64 bits; a
    // window that leaves nothing (which HEVCDecodeSPS refuses) gives the coded size.
    std::pair<uint32_t, uint32_t> GetVisibleSize() const;
};

// The type of the NAL unit at `data`; HEVC_NALU_INVALID for null data, fewer than 2
// bytes, or a reserved or unspecified type (10..15, 22..31, 41 and above).
HEVC_NALU_Types GetHEVCType(const uint8_t* data, size_t size);
// True for the VCL types 0..9 and 16..21.
bool IsVclNalu(const std::pair<const uint8_t*, size_t>& nalu);

// Decode the first VPS / SPS of Annex B data into `vps` / `sps`. hvcC data throws
// "Finding HEVC NALUs in hvcC is not implemented yet"; a missing unit throws "Can't find
// nalu of type 32" (33) and leaves the record unchanged. A field outside its legal range
// (ids, chroma_format_idc, bit depths, a zero picture size, a conformance window that
// leaves nothing, ...) throws "HEVC SPS <field> out of range: ...". A failure while
// reading leaves the record zeroed and partly filled. The sub-layer ordering counts are
// kept above the DPB size (ComputeReorderWindow caps them) and refused only where they
// pass the byte that holds them.
void HEVCDecodeVPS(const uint8_t* data, size_t size, HEVC_VPS& vps);
void HEVCDecodeSPS(const uint8_t* data, size_t size, HEVC_SPS& sps);

// hvcC records: the first byte is configurationVersion 1, or the record is damaged (see
// FindBrokenHVCCHeader). Empty data throws "Not enougth data to determine HEVC header type".
bool IsHvcCHeader(const uint8_t* data, size_t size);
// The damaged form: at least 4 bytes, no start code or 01 at the front, and the first
// non-zero byte is 01 (or every byte is zero). Fewer than 4 bytes throw "Not enougth data
// to determine h264 format type".
bool FindBrokenHVCCHeader(const uint8_t* data, size_t size);
// Repairs a damaged record in place by moving bytes 1 and 2 to the front (byte 2 keeps
// its value): 00 01 60 00 becomes 01 60 60 00. False for null data; true otherwise, with
// undamaged data left as it is.
bool RecoverHVCCHeader(uint8_t* data, size_t size);
// lengthSizeMinusOne + 1 of an hvcC record, 0 for data that is not hvcC.
size_t GetHvccNALULengthSize(const uint8_t* data, size_t size);
// Appends the NAL units of every array of an hvcC record, in record order (entries of
// length 0 included).
void FindHvccHeaderNalus(const uint8_t* data, size_t size, NaluList& nalus);

// The parameter sets of an hvcC record as Annex B (every unit behind 00 00 00 01); data
// that is not hvcC comes back as the same blob. A damaged record is repaired on a copy.
SP<const IBlob> HEVC_Extradata_hvcCtoAnnexB(const SP<const IBlob>& extradata);
// An hvcC record (4-byte lengths) from Annex B parameter sets: configuration fields from
// the first VPS and SPS, then arrays of the VPS, SPS, PPS, prefix SEI and suffix SEI
// units in stream order. Counts and lengths must fit 16 bits and the bit depths 3 bits, or
// the conversion is refused.
SP<const IBlob> HEVC_Extradata_AnnexBtoHvcC(const SP<const IBlob>& extradata);

// For an Annex B key frame without VPS, SPS or PPS: a new packet with the Annex B
// `extradata` in front. Anything else comes back as it is (null packet: null); hvcC
// extradata on a key frame throws "Trying to insert hvcC extradata into annexB packet".
SP<IDataPacket> InsertHEVCExtradata(const SP<IDataPacket>& packet,
                                    const SP<const IBlob>& extradata);

}  // namespace Quilex::Proc::CodecParsers

#pragma GCC visibility pop
