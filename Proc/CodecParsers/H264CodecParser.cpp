// H.264 parameter sets: the avcC record, SPS/PPS decoding (ITU-T H.264 7.3.2.1.1, 7.3.2.2,
// Annex E) and the level limits of Table A-1.
#include "Proc/CodecParsers/H264CodecParser.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "Host/Conf/Format.h"
#include "Host/Core/Bits.h"
#include "Host/Core/Exception.h"
#include "Proc/CodecParsers/Framing.h"
#include "Proc/CodecParsers/H264Internal.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

namespace Quilex::Proc::CodecParsers {
namespace {

using Core::DataBitInput;
using detail::Fail;
using detail::MAX_PIC_PARAMETER_SET_ID;
using detail::MAX_SEQ_PARAMETER_SET_ID;
using detail::ReadSeRange;
using detail::ReadU8;
using detail::ReadUeMax;

// Default scaling lists of ITU-T H.264 Tables 7-3 and 7-4, in zig-zag scan order.
constexpr std::array<uint32_t, 16> g_default4x4Intra = {6,  13, 13, 20, 20, 20, 28, 28,
                                                        28, 28, 32, 32, 32, 37, 37, 42};
// ParseScalingMatrices takes this table for 4x4 lists 3 to 5 and the intra one for lists 0 to 2.
constexpr std::array<uint32_t, 16> g_default4x4Inter = {10, 14, 14, 20, 20, 20, 24, 24,
                                                        24, 24, 27, 27, 27, 30, 30, 34};
// The 8x8 lists alternate, so this table serves the even indices and the inter table the odd ones.
constexpr std::array<uint32_t, 64> g_default8x8Intra = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr std::array<uint32_t, 64> g_default8x8Inter = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// The legal ranges of the SPS and PPS fields (7.4.2.1.1, 7.4.2.2, E.2.1, E.2.2). Every
// field is refused outside its range as it is read: counts before they size anything,
// the others before anything is derived from them.
constexpr uint32_t MAX_CHROMA_FORMAT_IDC = 3;
// Sample depths therefore run from 8 to 14 bits. The same constant feeds MIN_PIC_INIT_QP_MINUS26,
// so changing it also moves the lowest QP that a PPS may carry.
constexpr uint32_t MAX_BIT_DEPTH_MINUS8 = 6;
constexpr uint32_t MAX_LOG2_MINUS4 = 12;  // log2_max_frame_num and log2_max_pic_order_cnt_lsb
constexpr uint32_t MAX_PIC_ORDER_CNT_TYPE = 2;
constexpr uint32_t MAX_REF_FRAMES_IN_PIC_ORDER_CNT_CYCLE = 255;
// MaxDpbFrames is at most 16 at every level; the reference, reorder and buffering counts
// stay within it.
constexpr uint32_t MAX_DPB_FRAMES = 16;
// Picture order offsets span -2^31 + 1 .. 2^31 - 1.
constexpr int32_t MAX_PIC_ORDER_OFFSET = INT32_MAX;
// FFmpeg and the hosts count a picture's width and height in an int.
constexpr uint64_t MAX_CODED_SIZE = INT32_MAX;
constexpr uint32_t MAX_CHROMA_SAMPLE_LOC_TYPE = 5;
constexpr uint32_t MAX_CPB_CNT_MINUS1 = 31;
// A field at this limit is 2^32 - 2, so adding the one that "minus1" leaves out still fits in 32
// bits.
constexpr uint32_t MAX_HRD_VALUE_MINUS1 = UINT32_MAX - 1;  // bit_rate and cpb_size values
constexpr uint32_t MAX_RESTRICTION_DENOM = 16;  // max_bytes_per_pic_denom, max_bits_per_mb_denom
// 15 today; earlier editions allowed 16, which older encoders still write.
constexpr uint32_t MAX_LOG2_MAX_MV_LENGTH = 16;
constexpr uint32_t MAX_NUM_SLICE_GROUPS_MINUS1 = 7;
// MaxFS of the highest level (6.2): no conforming picture has more map units.
constexpr uint32_t MAX_PIC_SIZE_IN_MAP_UNITS = 139264;
constexpr uint32_t MAX_NUM_REF_IDX_ACTIVE_MINUS1 = 31;
// pic_init_qp_minus26 reaches down to -(26 + QpBdOffsetY), 6 * bit_depth_luma_minus8 below
// -26; the SPS is not known here, so the deepest bit depth bounds it.
constexpr int32_t MIN_PIC_INIT_QP_MINUS26 = -(26 + 6 * static_cast<int32_t>(MAX_BIT_DEPTH_MINUS8));
constexpr int32_t MIN_PIC_INIT_QS_MINUS26 = -26;
// Shared by pic_init_qp_minus26 and pic_init_qs_minus26: 26 + 25 gives 51, the highest value
// either may start from. Only their lower bounds differ.
constexpr int32_t MAX_PIC_INIT_QP_MINUS26 = 25;
// Used with both signs, so the accepted range is -12 to 12.
constexpr int32_t MAX_CHROMA_QP_INDEX_OFFSET = 12;

uint8_t ReadFlag(DataBitInput& in) { return static_cast<uint8_t>(in.ReadBits(1)); }

// Passes the caller's location on to ReadSeRange, so that a refusal names the line in ParseSPS and
// not this helper. The range is symmetric, which leaves out INT32_MIN.
int32_t ReadPicOrderOffset(DataBitInput& in, const char* field,
                           const std::source_location& where = std::source_location::current()) {
    return ReadSeRange(in, -MAX_PIC_ORDER_OFFSET, MAX_PIC_ORDER_OFFSET, field, where);
}

// The coded frame and the cropped-off samples in luma samples, counted in 64 bits so that
// no field of the SPS can wrap them (7.4.2.1.1: a field-coded map unit is two macroblock
// rows; CropUnitX and CropUnitY follow the chroma format).
struct FrameGeometry {
    uint64_t width;
    uint64_t height;
    // Left and right offsets together, already multiplied by the crop unit; cropY does the same
    // for top and bottom. Both stay 0 when the cropping flag is clear.
    uint64_t cropX;
    uint64_t cropY;
};

// Turns the SPS counts into luma samples for ParseSPS and GetVisibleSize. For example 120
// macroblocks by 68 map units of a progressive 4:2:0 picture give 1920x1088; a bottom offset of 4
// makes cropY 2 * 4 = 8, which leaves 1080 visible rows. Nothing is refused here, so the callers
// must compare the results with their own limits.
FrameGeometry GeometryOf(const SPS_decoded& sps) {
    const uint64_t fieldFactor = sps.frame_mbs_only_flag ? 1 : 2;
    uint64_t cropUnitX = 1;
    uint64_t cropUnitY = fieldFactor;
    // Monochrome pictures and separately coded colour planes have no subsampled chroma to stay
    // aligned with, so they keep a crop unit of one sample across and one row, or two rows if
    // fields are allowed.
    if (!sps.separate_colour_plane_flag && sps.chroma_format_idc != 0) {
        // 4:2:0 and 4:2:2 both halve chroma horizontally, but only 4:2:0 halves it vertically,
        // hence the different tests for the two units. A 4:2:0 picture with frame_mbs_only_flag
        // clear gets a vertical unit of 2 * 2 = 4 rows.
        cropUnitX = (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) ? 2 : 1;
        cropUnitY = (sps.chroma_format_idc == 1 ? 2 : 1) * fieldFactor;
    }
    FrameGeometry geometry{};
    // The field is widened before 1 is added; in 32 bits a value of 2^32 - 1 would wrap to a width
    // of 0 and pass the size check.
    geometry.width = (uint64_t{sps.pic_width_in_mbs_minus1} + 1) * 16;
    geometry.height = (uint64_t{sps.pic_height_in_map_units_minus1} + 1) * 16 * fieldFactor;
    if (sps.frame_cropping_flag) {
        geometry.cropX = cropUnitX * (uint64_t{sps.frame_crop_left_offset} +
                                      uint64_t{sps.frame_crop_right_offset});
        geometry.cropY = cropUnitY * (uint64_t{sps.frame_crop_top_offset} +
                                      uint64_t{sps.frame_crop_bottom_offset});
    }
    return geometry;
}

// scaling_list() of 7.3.2.1.1.1. Returns false when the list asks for its default
// (useDefaultScalingMatrixFlag).
template <size_t N>
bool ParseScalingList(DataBitInput& in, std::array<uint32_t, N>& list) {
    // Both start at 8, so the first delta is counted from 8: a first delta of -2 gives 6.
    // lastScale stays within 1 to 255 from here on, because a zero is never stored in the list.
    uint32_t lastScale = 8;
    uint32_t nextScale = 8;
    for (size_t j = 0; j < N; ++j) {
        // Once nextScale has become 0 no more deltas are in the stream. The loop then only repeats
        // lastScale to the end, and reading on would eat the bits of the next field.
        if (nextScale != 0) {
            // delta_scale: se(v)
            const int64_t delta = read_se(in);
            if (delta < -128 || delta > 127) {
                // Out of range: leave the list as far as it got.
                return true;
            }
            // Adding 256 keeps the dividend positive before the remainder is taken, as lastScale
            // is at least 1 and delta at least -128. With lastScale 8 and delta -10 the sum is
            // 254, so the scale wraps to 254 and does not turn negative.
            nextScale =
                static_cast<uint32_t>((static_cast<int64_t>(lastScale) + delta + 256) % 256);
            // Zero has two meanings. At the first position it asks for the default list; at a
            // later one it ends the coded part. Deltas 0 and -8 give 8 and then 0, so the whole
            // list becomes 8.
            if (j == 0 && nextScale == 0) {
                return false;
            }
        }
        list[j] = nextScale == 0 ? lastScale : nextScale;
        lastScale = list[j];
    }
    return true;
}

// Fills the lists in stream order, and each fall-back copies a list that an earlier pass has
// already settled. chroma_format_idc must have been read before, since it decides how many 8x8
// lists follow.
void ParseScalingMatrices(DataBitInput& in, SPS_decoded& sps) {
    for (size_t i = 0; i < 6; ++i) {
        auto& list = sps.ScalingList4x4[i];
        const bool present = ReadFlag(in) != 0;  // seq_scaling_list_present_flag[i]
        // The list is parsed only if its flag is set. When ParseScalingList returns false, present
        // is still true below, and that is how a requested default is told from an absent list.
        if (present && ParseScalingList(in, list)) {
            continue;
        }
        const auto& ownDefault = i < 3 ? g_default4x4Intra : g_default4x4Inter;
        if (present) {
            list = ownDefault;  // default requested by the list itself
        } else if (i == 0 || i == 3) {
            list = ownDefault;  // fall-back rule A
        } else {
            // Lists 1, 2, 4 and 5 take over their predecessor, whatever its source. If lists 0 to
            // 2 are all absent, the intra default thus spreads from list 0 to the other two.
            list = sps.ScalingList4x4[i - 1];
        }
    }
    // Only 4:4:4 streams carry the four chroma 8x8 lists. For other formats there are no flags to
    // read for them, and lists 2 to 5 keep what the reset of the record gave them.
    const size_t count8x8 = sps.chroma_format_idc == 3 ? 6 : 2;
    for (size_t i = 0; i < count8x8; ++i) {
        auto& list = sps.ScalingList8x8[i];
        const bool present = ReadFlag(in) != 0;  // seq_scaling_list_present_flag[6 + i]
        if (present && ParseScalingList(in, list)) {
            continue;
        }
        const auto& ownDefault = i % 2 == 0 ? g_default8x8Intra : g_default8x8Inter;
        // The first two lists have no earlier list of their kind to copy, so they use the default
        // both when they are absent and when they ask for it.
        if (present || i < 2) {
            list = ownDefault;
        } else {
            // Two back, not one, because intra and inter alternate: list 2 copies list 0 and list
            // 3 copies list 1.
            list = sps.ScalingList8x8[i - 2];
        }
    }
}

// A weight of 16 leaves the quantiser step unscaled. Storing it spares readers of the lists a
// separate case for streams without a scaling matrix.
void SetFlatScalingLists(SPS_decoded& sps) {
    for (auto& list : sps.ScalingList4x4) {
        list.fill(16);
    }
    for (auto& list : sps.ScalingList8x8) {
        list.fill(16);
    }
}

// Appends to the three vectors and does not clear them, so it needs a record that was just reset.
// NAL and VCL parameters go into separate records for the same reason.
void ParseHRD(DataBitInput& in, HRD_parameters_decoded& hrd) {
    hrd.cpb_cnt_minus1 = ReadUeMax(in, MAX_CPB_CNT_MINUS1, "H.264 HRD cpb_cnt_minus1");
    hrd.bit_rate_scale = ReadU8(in, 4);
    hrd.cpb_size_scale = ReadU8(in, 4);
    // The count is stored less one, so the loop includes the bound: 0 still reads one entry. The
    // limit of 31 checked above keeps it to 32 entries at most.
    for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
        hrd.bit_rate_value_minus1.push_back(
            ReadUeMax(in, MAX_HRD_VALUE_MINUS1, "H.264 HRD bit_rate_value_minus1"));
        hrd.cpb_size_value_minus1.push_back(
            ReadUeMax(in, MAX_HRD_VALUE_MINUS1, "H.264 HRD cpb_size_value_minus1"));
        hrd.cbr_flag.push_back(ReadFlag(in));
    }
    // These lengths are sent once for the whole HRD, after the per-buffer entries, so they must
    // stay outside the loop.
    hrd.initial_cpb_removal_delay_length_minus1 = ReadU8(in, 5);
    hrd.cpb_removal_delay_length_minus1 = ReadU8(in, 5);
    hrd.dpb_output_delay_length_minus1 = ReadU8(in, 5);
    hrd.time_offset_length = ReadU8(in, 5);
}

// The groups have no lengths of their own, so each presence flag decides where the next field
// starts. One flag misread or skipped would shift everything after it. Fields of an absent group
// keep their reset values.
void ParseVUI(DataBitInput& in, VUI_decoded& vui) {
    vui.aspect_ratio_info_present_flag = ReadFlag(in);
    if (vui.aspect_ratio_info_present_flag) {
        vui.aspect_ratio_idc = ReadU8(in, 8);
        // Only this code is followed by an explicit width and height; for other codes the next bit
        // is already overscan_info_present_flag.
        if (vui.aspect_ratio_idc == 255) {  // Extended_SAR
            vui.sar_width = static_cast<uint16_t>(in.ReadBits(16));
            vui.sar_height = static_cast<uint16_t>(in.ReadBits(16));
        }
    }
    vui.overscan_info_present_flag = ReadFlag(in);
    if (vui.overscan_info_present_flag) {
        vui.overscan_appropriate_flag = ReadFlag(in);
    }
    vui.video_signal_type_present_flag = ReadFlag(in);
    if (vui.video_signal_type_present_flag) {
        vui.video_format = ReadU8(in, 3);
        vui.video_full_range_flag = ReadFlag(in);
        vui.colour_description_present_flag = ReadFlag(in);
        if (vui.colour_description_present_flag) {
            vui.colour_primaries = ReadU8(in, 8);
            vui.transfer_characteristics = ReadU8(in, 8);
            vui.matrix_coefficients = ReadU8(in, 8);
        }
    }
    vui.chroma_loc_info_present_flag = ReadFlag(in);
    if (vui.chroma_loc_info_present_flag) {
        vui.chroma_sample_loc_type_top_field =
            ReadUeMax(in, MAX_CHROMA_SAMPLE_LOC_TYPE, "H.264 VUI chroma_sample_loc_type_top_field");
        vui.chroma_sample_loc_type_bottom_field = ReadUeMax(
            in, MAX_CHROMA_SAMPLE_LOC_TYPE, "H.264 VUI chroma_sample_loc_type_bottom_field");
    }
    vui.timing_info_present_flag = ReadFlag(in);
    if (vui.timing_info_present_flag) {
        vui.num_units_in_tick = static_cast<uint32_t>(in.ReadBits(32));
        vui.time_scale = static_cast<uint32_t>(in.ReadBits(32));
        vui.fixed_frame_rate_flag = ReadFlag(in);
    }
    vui.nal_hrd_parameters_present_flag = ReadFlag(in);
    if (vui.nal_hrd_parameters_present_flag) {
        ParseHRD(in, vui.nal_hrd);
    }
    vui.vcl_hrd_parameters_present_flag = ReadFlag(in);
    if (vui.vcl_hrd_parameters_present_flag) {
        ParseHRD(in, vui.vcl_hrd);
    }
    // One flag serves both HRD sets and is in the stream if at least one of them is, so it is read
    // after both and only once.
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) {
        vui.low_delay_hrd_flag = ReadFlag(in);
    }
    vui.pic_struct_present_flag = ReadFlag(in);
    vui.bitstream_restriction_flag = ReadFlag(in);
    if (vui.bitstream_restriction_flag) {
        vui.motion_vectors_over_pic_boundaries_flag = ReadFlag(in);
        vui.max_bytes_per_pic_denom =
            ReadUeMax(in, MAX_RESTRICTION_DENOM, "H.264 VUI max_bytes_per_pic_denom");
        vui.max_bits_per_mb_denom =
            ReadUeMax(in, MAX_RESTRICTION_DENOM, "H.264 VUI max_bits_per_mb_denom");
        vui.log2_max_mv_length_horizontal =
            ReadUeMax(in, MAX_LOG2_MAX_MV_LENGTH, "H.264 VUI log2_max_mv_length_horizontal");
        vui.log2_max_mv_length_vertical =
            ReadUeMax(in, MAX_LOG2_MAX_MV_LENGTH, "H.264 VUI log2_max_mv_length_vertical");
        // ComputeReorderWindow later prefers this count to the one it derives from the level,
        // provided bitstream_restriction_flag is set.
        vui.max_num_reorder_frames =
            ReadUeMax(in, MAX_DPB_FRAMES, "H.264 VUI max_num_reorder_frames");
        vui.max_dec_frame_buffering =
            ReadUeMax(in, MAX_DPB_FRAMES, "H.264 VUI max_dec_frame_buffering");
    }
}

// Tells which profiles carry the chroma format, bit depth and scaling fields right after the SPS
// id. A wrong answer for a profile would make ParseSPS read those bits as
// log2_max_frame_num_minus4 and misplace all that follows.
bool HasChromaSyntax(uint8_t profile_idc) {
    switch (profile_idc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 144:
            return true;
        default:
            return false;
    }
}

// Reads the fields strictly in stream order from the first bit after the NAL header, into a record
// that DecodeParameterSet has just reset. A refusal throws from the middle, so the caller's record
// then holds only what was read up to that point.
void ParseSPS(DataBitInput& in, SPS_decoded& sps) {
    sps.profile_idc = ReadU8(in, 8);
    sps.constraint_set0_flag = ReadFlag(in);
    sps.constraint_set1_flag = ReadFlag(in);
    sps.constraint_set2_flag = ReadFlag(in);
    sps.constraint_set3_flag = ReadFlag(in);
    in.SkipBits(4);  // constraint_set4_flag, constraint_set5_flag, reserved_zero_2bits
    sps.level_idc = ReadU8(in, 8);
    sps.seq_parameter_set_id =
        ReadUeMax(in, MAX_SEQ_PARAMETER_SET_ID, "H.264 SPS seq_parameter_set_id");

    if (HasChromaSyntax(sps.profile_idc)) {
        sps.chroma_format_idc =
            ReadUeMax<uint8_t>(in, MAX_CHROMA_FORMAT_IDC, "H.264 SPS chroma_format_idc");
        // Only 4:4:4 has this flag in the stream. When set, GeometryOf counts cropping as for a
        // picture without chroma.
        if (sps.chroma_format_idc == 3) {
            sps.separate_colour_plane_flag = ReadFlag(in);
        }
        sps.bit_depth_luma_minus8 =
            ReadUeMax<uint8_t>(in, MAX_BIT_DEPTH_MINUS8, "H.264 SPS bit_depth_luma_minus8");
        sps.bit_depth_chroma_minus8 =
            ReadUeMax<uint8_t>(in, MAX_BIT_DEPTH_MINUS8, "H.264 SPS bit_depth_chroma_minus8");
        sps.qpprime_y_zero_transform_bypass_flag = ReadFlag(in);
        sps.seq_scaling_matrix_present_flag = ReadFlag(in);
        if (sps.seq_scaling_matrix_present_flag) {
            ParseScalingMatrices(in, sps);
        } else {
            SetFlatScalingLists(sps);
        }
    } else {
        // These profiles send no chroma format and imply 4:2:0. The value has to be stored because
        // GeometryOf derives its crop units from it.
        sps.chroma_format_idc = 1;
        SetFlatScalingLists(sps);
    }

    sps.log2_max_frame_num_minus4 =
        ReadUeMax(in, MAX_LOG2_MINUS4, "H.264 SPS log2_max_frame_num_minus4");
    sps.pic_order_cnt_type = ReadUeMax(in, MAX_PIC_ORDER_CNT_TYPE, "H.264 SPS pic_order_cnt_type");
    // Type 2 has no further fields, so neither branch runs for it.
    if (sps.pic_order_cnt_type == 0) {
        sps.log2_max_pic_order_cnt_lsb_minus4 =
            ReadUeMax(in, MAX_LOG2_MINUS4, "H.264 SPS log2_max_pic_order_cnt_lsb_minus4");
    } else if (sps.pic_order_cnt_type == 1) {
        sps.delta_pic_order_always_zero_flag = ReadFlag(in);
        sps.offset_for_non_ref_pic = ReadPicOrderOffset(in, "H.264 SPS offset_for_non_ref_pic");
        sps.offset_for_top_to_bottom_field =
            ReadPicOrderOffset(in, "H.264 SPS offset_for_top_to_bottom_field");
        sps.num_ref_frames_in_pic_order_cnt_cycle =
            ReadUeMax(in, MAX_REF_FRAMES_IN_PIC_ORDER_CNT_CYCLE,
                      "H.264 SPS num_ref_frames_in_pic_order_cnt_cycle");
        // The count was limited to 255 when it was read, so this allocation stays small whatever
        // the stream says.
        sps.offset_for_ref_frame.resize(sps.num_ref_frames_in_pic_order_cnt_cycle);
        for (auto& offset : sps.offset_for_ref_frame) {
            offset = ReadPicOrderOffset(in, "H.264 SPS offset_for_ref_frame");
        }
    }

    sps.max_num_ref_frames = ReadUeMax(in, MAX_DPB_FRAMES, "H.264 SPS max_num_ref_frames");
    sps.gaps_in_frame_num_value_allowed_flag = ReadFlag(in);
    // Neither count has a limit of its own here. They are judged together through GeometryOf, once
    // frame_mbs_only_flag has told whether the height doubles.
    sps.pic_width_in_mbs_minus1 = read_ue(in);
    sps.pic_height_in_map_units_minus1 = read_ue(in);
    sps.frame_mbs_only_flag = ReadFlag(in);
    // Has to come after frame_mbs_only_flag. The cropping fields are not read yet, so only width
    // and height mean something in this result.
    const FrameGeometry coded = GeometryOf(sps);
    if (coded.width > MAX_CODED_SIZE || coded.height > MAX_CODED_SIZE) {
        Fail("H.264 SPS picture size out of range: " + std::to_string(coded.width) + "x" +
             std::to_string(coded.height));
    }
    if (!sps.frame_mbs_only_flag) {
        sps.mb_adaptive_frame_field_flag = ReadFlag(in);
    }
    sps.direct_8x8_inference_flag = ReadFlag(in);
    sps.frame_cropping_flag = ReadFlag(in);
    if (sps.frame_cropping_flag) {
        sps.frame_crop_left_offset = read_ue(in);
        sps.frame_crop_right_offset = read_ue(in);
        sps.frame_crop_top_offset = read_ue(in);
        sps.frame_crop_bottom_offset = read_ue(in);
        // The offsets must leave at least one sample each way.
        const FrameGeometry cropped = GeometryOf(sps);
        // Equality is refused too, as it would leave nothing. In a 4:2:0 picture 16 samples wide,
        // offsets adding up to 8 crop 16 and fail, while 7 crops 14 and leaves 2.
        if (cropped.cropX >= cropped.width || cropped.cropY >= cropped.height) {
            Fail("H.264 SPS cropping out of range: " + std::to_string(cropped.cropX) + "x" +
                 std::to_string(cropped.cropY) + " of a " + std::to_string(cropped.width) + "x" +
                 std::to_string(cropped.height) + " picture");
        }
    }
    sps.vui_parameters_present_flag = ReadFlag(in);
    if (sps.vui_parameters_present_flag) {
        ParseVUI(in, sps.vui);
    }
}

// Follows the same rules as ParseSPS: stream order, a freshly reset record and a throw on the
// first bad field. The SPS it refers to is not consulted, so the limits used here must hold for
// any SPS. Reading ends with redundant_pic_cnt_present_flag, and what follows it in the unit is
// not looked at.
void ParsePPS(DataBitInput& in, PPS_decoded& pps) {
    pps.pic_parameter_set_id =
        ReadUeMax(in, MAX_PIC_PARAMETER_SET_ID, "H.264 PPS pic_parameter_set_id");
    pps.seq_parameter_set_id =
        ReadUeMax(in, MAX_SEQ_PARAMETER_SET_ID, "H.264 PPS seq_parameter_set_id");
    pps.entropy_coding_mode_flag = ReadFlag(in);
    pps.bottom_field_pic_order_in_frame_present_flag = ReadFlag(in);
    // A value of 0 means a single slice group, in which case no map syntax is in the stream and
    // the whole block below is passed over.
    pps.num_slice_groups_minus1 =
        ReadUeMax(in, MAX_NUM_SLICE_GROUPS_MINUS1, "H.264 PPS num_slice_groups_minus1");
    if (pps.num_slice_groups_minus1 > 0) {
        // Map-unit addresses, run lengths and rates all stay inside the picture.
        auto readMapUnits = [&in](const char* field) {
            return ReadUeMax(in, MAX_PIC_SIZE_IN_MAP_UNITS - 1, field);
        };
        // Map types above 6 carry no slice-group syntax here and are kept as read.
        pps.slice_group_map_type = read_ue(in);
        // Type 1 also ends in the default branch, since its pattern follows from the number of
        // groups and needs no parameters.
        switch (pps.slice_group_map_type) {
            case 0:
                // Each group has a run length, so the bound is included: 3 groups give 3 entries.
                for (uint32_t i = 0; i <= pps.num_slice_groups_minus1; ++i) {
                    pps.run_length_minus1.push_back(readMapUnits("H.264 PPS run_length_minus1"));
                }
                break;
            case 2:
                // The last group is the background left over by the rectangles and has none of its
                // own, so the bound is excluded: 3 groups give 2 rectangles.
                for (uint32_t i = 0; i < pps.num_slice_groups_minus1; ++i) {
                    pps.top_left.push_back(readMapUnits("H.264 PPS top_left"));
                    pps.bottom_right.push_back(readMapUnits("H.264 PPS bottom_right"));
                }
                break;
            case 3:
            case 4:
            case 5:
                pps.slice_group_change_direction_flag = ReadFlag(in);
                pps.slice_group_change_rate_minus1 =
                    readMapUnits("H.264 PPS slice_group_change_rate_minus1");
                break;
            case 6: {
                pps.pic_size_in_map_units_minus1 =
                    readMapUnits("H.264 PPS pic_size_in_map_units_minus1");
                // Ceil(Log2(num_slice_groups_minus1 + 1)) bits per slice_group_id.
                unsigned bits = 0;
                // For 3 groups the loop stops at 2, as 1 << 1 is too small and 1 << 2 is enough; 8
                // groups need 3 bits. At least two groups exist here, so bits ends up as 1 or
                // more.
                while ((1u << bits) < pps.num_slice_groups_minus1 + 1) {
                    ++bits;
                }
                const uint64_t count = uint64_t{pps.pic_size_in_map_units_minus1} + 1;
                // Compared before the resize, so that a short unit claiming a large map fails
                // without allocating it. At most 139264 ids of 3 bits make 417792 bits, far from
                // overflowing the 64-bit product. The error is the I/O one for running out of
                // data, not a range refusal.
                if (count * bits > in.BitsLeft()) {
                    Core::Raise(Core::IOException(), "Attempt to read past the end of bit stream");
                }
                pps.slice_group_id.resize(count);
                for (auto& id : pps.slice_group_id) {
                    id = static_cast<uint32_t>(in.ReadBits(bits));
                }
                break;
            }
            default:
                break;
        }
    }
    pps.num_ref_idx_l0_default_active_minus1 = ReadUeMax(
        in, MAX_NUM_REF_IDX_ACTIVE_MINUS1, "H.264 PPS num_ref_idx_l0_default_active_minus1");
    pps.num_ref_idx_l1_default_active_minus1 = ReadUeMax(
        in, MAX_NUM_REF_IDX_ACTIVE_MINUS1, "H.264 PPS num_ref_idx_l1_default_active_minus1");
    pps.weighted_pred_flag = ReadFlag(in);
    pps.weighted_bipred_idc = ReadU8(in, 2);
    // The lower bound works out as -(26 + 6 * 6) = -62. The QS value below does not depend on bit
    // depth and stops at -26.
    pps.pic_init_qp_minus26 = ReadSeRange(in, MIN_PIC_INIT_QP_MINUS26, MAX_PIC_INIT_QP_MINUS26,
                                          "H.264 PPS pic_init_qp_minus26");
    pps.pic_init_qs_minus26 = ReadSeRange(in, MIN_PIC_INIT_QS_MINUS26, MAX_PIC_INIT_QP_MINUS26,
                                          "H.264 PPS pic_init_qs_minus26");
    pps.chroma_qp_index_offset =
        ReadSeRange(in, -MAX_CHROMA_QP_INDEX_OFFSET, MAX_CHROMA_QP_INDEX_OFFSET,
                    "H.264 PPS chroma_qp_index_offset");
    pps.deblocking_filter_control_present_flag = ReadFlag(in);
    pps.constrained_intra_pred_flag = ReadFlag(in);
    pps.redundant_pic_cnt_present_flag = ReadFlag(in);
}

// Finds the first unit of `type`, strips emulation prevention and parses it after its
// one-byte header into a freshly reset record.
template <class Record, class Parse>
void DecodeParameterSet(const uint8_t* data, size_t size, NALUTypes type, Record& record,
                        Parse parse) {
    // Throws if no such unit exists, and as this happens before the reset the caller's record is
    // then unchanged.
    const auto [unit, unitSize] = detail::GetFirstNaluOfType(data, size, type);
    const std::vector<uint8_t> rbsp = RemoveEmulationByte(unit, unitSize);
    DataBitInput in(rbsp.data(), rbsp.size());
    in.SkipBits(8);  // NAL unit header
    // The parsers append to vectors and leave absent fields alone, so decoding twice into one
    // record without this reset would mix old and new values.
    record = Record{};
    parse(in, record);
}

}  // namespace

namespace detail {

// Each row holds macroblocks per second, macroblocks per frame, decoded picture buffer size in
// macroblocks and bit rate in units of 1000 bits per second. The key 9 for level 1b comes either
// straight from level_idc or from GetIndicatedLevel. An unknown level yields zeros and no error,
// so callers have to expect 0.
LevelLimits LevelToLevelLimits(uint8_t level) {
    switch (level) {
        case 9:
            return {1485, 99, 396, 128};  // 1b
        case 10:
            return {1485, 99, 396, 64};
        case 11:
            return {3000, 396, 900, 192};
        case 12:
            return {6000, 396, 2376, 384};
        case 13:
            return {11880, 396, 2376, 768};
        case 20:
            return {11880, 396, 2376, 2000};
        case 21:
            return {19800, 792, 4752, 4000};
        case 22:
            return {20250, 1620, 8100, 4000};
        case 30:
            return {40500, 1620, 8100, 10000};
        case 31:
            return {108000, 3600, 18000, 14000};
        case 32:
            return {216000, 5120, 20480, 20000};
        case 40:
            return {245760, 8192, 32768, 20000};
        case 41:
            return {245760, 8192, 32768, 50000};
        case 42:
            return {522240, 8704, 34816, 50000};
        case 50:
            return {589824, 22080, 110400, 135000};
        case 51:
            return {983040, 36864, 184320, 240000};
        case 52:
            return {2073600, 36864, 184320, 240000};
        case 60:
            return {4177920, 139264, 696320, 240000};
        case 61:
            return {8355840, 139264, 696320, 480000};
        case 62:
            return {16711680, 139264, 696320, 800000};
        default:
            return {0, 0, 0, 0};
    }
}

// Accepts both forms of extradata and lets the first byte choose. Null or empty input never
// reaches the two finders, because IsAvcCHeader throws on it. For an avcC record the entries point
// into `data`, which must outlive the list.
NaluList SplitExtradata(const uint8_t* data, size_t size) {
    NaluList nalus;
    if (IsAvcCHeader(data, size)) {
        FindAvccHeaderNalus(data, size, nalus);
    } else {
        FindAnnexBNalus(data, size, nalus);
    }
    return nalus;
}

std::pair<const uint8_t*, size_t> GetFirstNaluOfType(const uint8_t* data, size_t size,
                                                     NALUTypes type) {
    for (const auto& nalu : SplitExtradata(data, size)) {
        // A unit of one byte has a header but no content to decode, so the search goes on to the
        // next one.
        if (nalu.second >= 2 && NaluType(nalu.first) == type) {
            return nalu;
        }
    }
    // Fail does not return, which is why no value is returned after it.
    Fail("Can't find nalu of type " + std::to_string(static_cast<int>(type)));
}

// Keeps the order of the input and returns an empty list if nothing matches, where
// GetFirstNaluOfType throws. Empty units are passed over because the type is read from their first
// byte.
NaluList FindTypedNalus(const NaluList& nalus, NALUTypes type) {
    NaluList typed;
    for (const auto& nalu : nalus) {
        if (nalu.second > 0 && NaluType(nalu.first) == type) {
            typed.push_back(nalu);
        }
    }
    return typed;
}

}  // namespace detail

bool IsAvcCHeader(const uint8_t* data, size_t size) {
    if (!data || size == 0) {
        Fail("Not enougth data to determine h264 header type");
    }
    // An avcC record opens with its version, 1, whereas an Annex B stream opens with the zero
    // bytes of a start code.
    return data[0] == 1;
}

// Returns 0 for Annex B data, where units are separated by start codes and have no length prefix.
// For an avcC record the result is 1 to 4 bytes.
size_t GetAvccNALULengthSize(const uint8_t* data, size_t size) {
    if (!IsAvcCHeader(data, size)) {
        return 0;
    }
    if (size <= 4) {
        Fail("Not enougth data to determine h264 NALU length size");
    }
    // The size is stored less one in the low two bits; the upper six are reserved and masked off.
    // A byte of 0xFF gives 3 + 1 = 4.
    return (data[4] & 3) + 1;
}

// Appends the SPS units and then the PPS units to `nalus`, without clearing what it already holds.
// The entries are views into `data`. Seven bytes is the smallest record: five fixed bytes and the
// two counts, both zero.
void FindAvccHeaderNalus(const uint8_t* data, size_t size, NaluList& nalus) {
    if (!data || size < 7) {
        Fail("avcC header is too small");
    }
    if (data[0] != 1) {
        Fail("Unknown avcC version");
    }
    // Collected apart so that a broken record appends nothing.
    NaluList found;
    // Skips version, profile, compatibility, level and length size, and lands on the SPS count.
    size_t position = 5;
    auto readEntries = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // position never exceeds size, because each advance is checked first. That keeps this
            // subtraction from wrapping to a huge remainder.
            if (size - position < 2) {
                Fail("avcC header has wrong structure");
            }
            // Lengths are 16 bits, high byte first: 00 19 means 25 bytes. A length of 0 is
            // accepted and gives an empty entry, so users of the list check the size before they
            // look at the header byte.
            const size_t length = (size_t{data[position]} << 8) | data[position + 1];
            position += 2;
            if (size - position < length) {
                Fail("avcC header has wrong structure");
            }
            found.emplace_back(data + position, length);
            position += length;
        }
    };
    // The upper three bits of this byte are reserved, so 0xE1 means one SPS.
    const size_t numSps = data[position++] & 0x1F;
    readEntries(numSps);
    // The minimum size checked at the top covers the PPS count only if there are no SPS entries.
    // After real entries the record may end right here, so it is checked again.
    if (position >= size) {
        Fail("avcC header has wrong structure");
    }
    // Unlike the SPS count this one uses all eight bits, so there is no mask.
    const size_t numPps = data[position++];
    readEntries(numPps);
    // Reached only when both groups were read in full. Bytes after the last PPS, such as the
    // extension that High profile records carry, are ignored.
    nalus.insert(nalus.end(), found.begin(), found.end());
}

// Takes a whole avcC record or Annex B data, not a bare unit, and decodes the first SPS in it.
// Further ones are ignored.
void DecodeSPS(const uint8_t* data, size_t size, SPS_decoded& sps) {
    DecodeParameterSet(data, size, NALU_TYPE_SPS, sps, ParseSPS);
}

void DecodePPS(const uint8_t* data, size_t size, PPS_decoded& pps) {
    DecodeParameterSet(data, size, NALU_TYPE_PPS, pps, ParsePPS);
}

// Compares profile, id, picture size and cropping only. Two sets that differ just in level, chroma
// format, reference count or VUI count as equal.
bool SPS_decoded::EqualTo(const SPS_decoded& o) const {
    return profile_idc == o.profile_idc && seq_parameter_set_id == o.seq_parameter_set_id &&
           pic_width_in_mbs_minus1 == o.pic_width_in_mbs_minus1 &&
           pic_height_in_map_units_minus1 == o.pic_height_in_map_units_minus1 &&
           frame_mbs_only_flag == o.frame_mbs_only_flag &&
           direct_8x8_inference_flag == o.direct_8x8_inference_flag &&
           frame_cropping_flag == o.frame_cropping_flag &&
           frame_crop_left_offset == o.frame_crop_left_offset &&
           frame_crop_right_offset == o.frame_crop_right_offset &&
           frame_crop_top_offset == o.frame_crop_top_offset &&
           frame_crop_bottom_offset == o.frame_crop_bottom_offset;
}

// Looks at the two ids and the entropy coding mode only; differences in slice groups, QP or
// prediction settings do not count.
bool PPS_decoded::EqualTo(const PPS_decoded& o) const {
    return pic_parameter_set_id == o.pic_parameter_set_id &&
           seq_parameter_set_id == o.seq_parameter_set_id &&
           entropy_coding_mode_flag == o.entropy_coding_mode_flag;
}

// Gives the key that LevelToLevelLimits expects. A Main stream with level_idc 11 and the flag set
// becomes 9, with a bit rate limit of 128 instead of 192. In other profiles the flag has a
// different meaning, so there the level stays 11.
uint32_t SPS_decoded::GetIndicatedLevel() const {
    // Level 1b of Baseline and Main is coded as level_idc 11 with constraint_set3_flag.
    if ((profile_idc == 66 || profile_idc == 77) && level_idc == 11 && constraint_set3_flag) {
        return 9;
    }
    return level_idc;
}

// This getter and the two after it share one lookup and return 0 for a level missing from the
// table. The narrowing loses nothing, as the level is either 9 or the 8-bit level_idc.
uint32_t SPS_decoded::GetMaxMBPS() const {
    return detail::LevelToLevelLimits(static_cast<uint8_t>(GetIndicatedLevel())).MaxMBPS;
}

uint32_t SPS_decoded::GetMaxFS() const {
    return detail::LevelToLevelLimits(static_cast<uint8_t>(GetIndicatedLevel())).MaxFS;
}

uint32_t SPS_decoded::GetMaxDpbMbs() const {
    return detail::LevelToLevelLimits(static_cast<uint8_t>(GetIndicatedLevel())).MaxDpbMbs;
}

// Scales the table's bit rate by profile, in the same units of 1000 bits per second. The profile
// is the caller's string, not profile_idc; a name not handled below gives 0, as an unknown level
// does.
uint32_t SPS_decoded::GetMaxBR(const std::string& profile) const {
    using Video = Conf::IFormatCodecVideo;
    const uint32_t maxBR =
        detail::LevelToLevelLimits(static_cast<uint8_t>(GetIndicatedLevel())).MaxBR;
    // cpbBrVclFactor / 1000 of Table A-2.
    if (profile == Video::TAG_X264_PROFILE_BASELINE || profile == Video::TAG_X264_PROFILE_MAIN ||
        profile == Video::TAG_X264_PROFILE_EXTENDED) {
        return maxBR;
    }
    if (profile == Video::TAG_X264_PROFILE_HIGH) {
        // Multiplied before dividing, since 5 / 4 alone would be 1 in integers. Level 4 gives
        // 20000 * 5 / 4 = 25000.
        return maxBR * 5 / 4;
    }
    if (profile == Video::TAG_X264_PROFILE_HIGH10) {
        return maxBR * 3;
    }
    if (profile == Video::TAG_X264_PROFILE_HIGH422 || profile == Video::TAG_X264_PROFILE_HIGH444) {
        return maxBR * 4;
    }
    return 0;
}

// Estimates how many frames may have to be held back to restore output order, from the surest
// source to the weakest: the order count type, the stream's own VUI figure, the intra-only
// profiles, and last the buffer size the level permits.
uint32_t SPS_decoded::ComputeReorderWindow() const {
    if (pic_order_cnt_type == 2) {
        return 0;  // output order equals decoding order
    }
    // Derived: PicWidthInMbs * FrameHeightInMbs, in 64 bits so that a lying SPS cannot wrap
    // it to a small number (or to 0, a division by zero).
    const uint64_t picWidthInMbs = uint64_t{pic_width_in_mbs_minus1} + 1;
    // The factor is 1 for frame-only streams and 2 otherwise, since a map unit then covers two
    // macroblock rows. The result is at least 1, so the division below has a valid divisor.
    const uint64_t frameHeightInMbs =
        (2 - uint64_t{frame_mbs_only_flag != 0}) * (uint64_t{pic_height_in_map_units_minus1} + 1);
    // Dividing the limit avoids forming the product before it is known to fit in 32 bits.
    if (picWidthInMbs > UINT32_MAX / frameHeightInMbs) {
        Fail("Picture size in macroblocks is too large");
    }
    const uint64_t frameSizeInMbs = picWidthInMbs * frameHeightInMbs;
    // A 1920x1088 picture has 120 * 68 = 8160 macroblocks, and level 4 allows 32768, so 4 frames
    // fit. An unknown level, or a picture too large for its level, gives 0.
    const uint32_t maxDpbFrames =
        static_cast<uint32_t>(std::min<uint64_t>(GetMaxDpbMbs() / frameSizeInMbs, 16));
    // The stream's figure is trusted only up to what the level permits. It is tested before the
    // intra-only rule, so an explicit count takes precedence over the profile.
    if (vui_parameters_present_flag && vui.bitstream_restriction_flag) {
        return std::min(maxDpbFrames, vui.max_num_reorder_frames);
    }
    // Intra-only profiles (constraint_set3 on the High family) never reorder.
    if (constraint_set3_flag && (profile_idc == 44 || profile_idc == 86 || profile_idc == 100 ||
                                 profile_idc == 110 || profile_idc == 122 || profile_idc == 244)) {
        return 0;
    }
    // Nothing in the stream limits reordering, so the whole buffer has to be assumed.
    return maxDpbFrames;
}

// Returns width and height in luma samples after cropping, for example 1920x1080 from a coded
// 1920x1088 with 8 rows cropped off.
std::pair<uint32_t, uint32_t> SPS_decoded::GetVisibleSize() const {
    const FrameGeometry frame = GeometryOf(*this);
    // Tested before the casts below, which would otherwise drop the high bits and report a small
    // picture.
    if (frame.width > UINT32_MAX || frame.height > UINT32_MAX) {
        Fail("Picture size is too large");
    }
    const auto width = static_cast<uint32_t>(frame.width);
    const auto height = static_cast<uint32_t>(frame.height);
    // ParseSPS already refuses such a crop, so this matters for a record whose fields were filled
    // in some other way. It also keeps the subtractions below from wrapping.
    if (frame.cropX >= frame.width || frame.cropY >= frame.height) {
        return {width, height};  // a crop that leaves nothing is taken for no crop
    }
    return {static_cast<uint32_t>(frame.width - frame.cropX),
            static_cast<uint32_t>(frame.height - frame.cropY)};
}

}  // namespace Quilex::Proc::CodecParsers
