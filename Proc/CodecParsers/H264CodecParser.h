#pragma once
// H.264 parameter sets, extradata and packet conversion, and the presentation-time
// restorer.
//
// Extradata comes either as an AVCDecoderConfigurationRecord (avcC, ISO/IEC 14496-15) or
// as Annex B parameter sets behind start codes; every function here accepts both forms.
// The free functions keep no state and may run on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Host/Core/Blob.h"
#include "Host/Core/Packet.h"
#include "Host/Core/Types.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc::CodecParsers {

// nal_unit_type (5 bits).
enum NALUTypes : int {
    NALU_TYPE_UNSPECIFIED = 0,
    NALU_TYPE_SLICE = 1,
    NALU_TYPE_DPA = 2,
    NALU_TYPE_DPB = 3,
    NALU_TYPE_DPC = 4,
    NALU_TYPE_IDR = 5,
    NALU_TYPE_SEI = 6,
    NALU_TYPE_SPS = 7,
    NALU_TYPE_PPS = 8,
    NALU_TYPE_AUD = 9,
};

// slice_type modulo 5; H264_SLICE_TYPE_NONE when no slice was found.
enum H264_Slice_Type : int {
    H264_SLICE_TYPE_NONE = -1,
    H264_SLICE_TYPE_P = 0,
    H264_SLICE_TYPE_B = 1,
    H264_SLICE_TYPE_I = 2,
    H264_SLICE_TYPE_SP = 3,
    H264_SLICE_TYPE_SI = 4,
};

// hrd_parameters() of ITU-T H.264 E.1.2.
struct HRD_parameters_decoded {
    uint32_t cpb_cnt_minus1 = 0;
    uint8_t bit_rate_scale = 0;
    uint8_t cpb_size_scale = 0;
    std::vector<uint32_t> bit_rate_value_minus1;
    std::vector<uint32_t> cpb_size_value_minus1;
    std::vector<uint8_t> cbr_flag;
    uint8_t initial_cpb_removal_delay_length_minus1 = 0;
    uint8_t cpb_removal_delay_length_minus1 = 0;
    uint8_t dpb_output_delay_length_minus1 = 0;
    uint8_t time_offset_length = 0;
};

// vui_parameters() of ITU-T H.264 E.1.1.
struct VUI_decoded {
    uint8_t aspect_ratio_info_present_flag = 0;
    uint8_t aspect_ratio_idc = 0;
    uint16_t sar_width = 0;
    uint16_t sar_height = 0;
    uint8_t overscan_info_present_flag = 0;
    uint8_t overscan_appropriate_flag = 0;
    uint8_t video_signal_type_present_flag = 0;
    uint8_t video_format = 0;
    uint8_t video_full_range_flag = 0;
    uint8_t colour_description_present_flag = 0;
    uint8_t colour_primaries = 0;
    uint8_t transfer_characteristics = 0;
    uint8_t matrix_coefficients = 0;
    uint8_t chroma_loc_info_present_flag = 0;
    uint32_t chroma_sample_loc_type_top_field = 0;
    uint32_t chroma_sample_loc_type_bottom_field = 0;
    uint8_t timing_info_present_flag = 0;
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;
    uint8_t fixed_frame_rate_flag = 0;
    uint8_t nal_hrd_parameters_present_flag = 0;
    HRD_parameters_decoded nal_hrd;
    uint8_t vcl_hrd_parameters_present_flag = 0;
    HRD_parameters_decoded vcl_hrd;
    uint8_t low_delay_hrd_flag = 0;
    uint8_t pic_struct_present_flag = 0;
    uint8_t bitstream_restriction_flag = 0;
    uint8_t motion_vectors_over_pic_boundaries_flag = 0;
    uint32_t max_bytes_per_pic_denom = 0;
    uint32_t max_bits_per_mb_denom = 0;
    uint32_t log2_max_mv_length_horizontal = 0;
    uint32_t log2_max_mv_length_vertical = 0;
    uint32_t max_num_reorder_frames = 0;
    uint32_t max_dec_frame_buffering = 0;
};

// seq_parameter_set_data() of ITU-T H.264 7.3.2.1.1, as decoded by DecodeSPS.
struct SPS_decoded {
    uint8_t profile_idc = 0;
    uint8_t constraint_set0_flag = 0;
    uint8_t constraint_set1_flag = 0;
    uint8_t constraint_set2_flag = 0;
    uint8_t constraint_set3_flag = 0;
    uint8_t level_idc = 0;
    uint32_t seq_parameter_set_id = 0;
    // 1 (4:2:0) when the profile carries no chroma syntax.
    uint8_t chroma_format_idc = 0;
    uint8_t separate_colour_plane_flag = 0;
    uint8_t bit_depth_luma_minus8 = 0;
    uint8_t bit_depth_chroma_minus8 = 0;
    uint8_t qpprime_y_zero_transform_bypass_flag = 0;
    uint8_t seq_scaling_matrix_present_flag = 0;
    // In the order read (zig-zag scan index). Flat (16) when no matrix is sent.
    std::array<std::array<uint32_t, 16>, 6> ScalingList4x4{};
    std::array<std::array<uint32_t, 64>, 6> ScalingList8x8{};
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    uint8_t delta_pic_order_always_zero_flag = 0;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    std::vector<int32_t> offset_for_ref_frame;
    uint32_t max_num_ref_frames = 0;
    uint8_t gaps_in_frame_num_value_allowed_flag = 0;
    uint32_t pic_width_in_mbs_minus1 = 0;
    uint32_t pic_height_in_map_units_minus1 = 0;
    uint8_t frame_mbs_only_flag = 0;
    uint8_t mb_adaptive_frame_field_flag = 0;
    uint8_t direct_8x8_inference_flag = 0;
    uint8_t frame_cropping_flag = 0;
    uint32_t frame_crop_left_offset = 0;
    uint32_t frame_crop_right_offset = 0;
    uint32_t frame_crop_top_offset = 0;
    uint32_t frame_crop_bottom_offset = 0;
    uint8_t vui_parameters_present_flag = 0;
    VUI_decoded vui;

    // Same picture geometry and ids (profile, id, size, frame/field coding, 8x8 inference,
    // cropping); other fields are not compared.
    bool EqualTo(const SPS_decoded& other) const;
    // level_idc, or 9 for level 1b (Baseline/Main at level_idc 11 with constraint_set3).
    uint32_t GetIndicatedLevel() const;
    // Columns of ITU-T H.264 Table A-1 for the indicated level; 0 for unknown levels.
    uint32_t GetMaxMBPS() const;
    uint32_t GetMaxFS() const;
    uint32_t GetMaxDpbMbs() const;
    // MaxBR of the indicated level for an x264 profile name (TAG_X264_PROFILE_*), in
    // 1000 bit/s, scaled by cpbBrVclFactor of Table A-2; 0 for other names.
    uint32_t GetMaxBR(const std::string& profile) const;
    // max_num_reorder_frames as E.2.1 infers it when the VUI does not give it.
    // Throws Quilex::Exception when the picture's macroblock count does not fit 32 bits.
    uint32_t ComputeReorderWindow() const;
    // (width, height) after cropping, counted in 64 bits; the coded size when the crop
    // leaves nothing (which DecodeSPS refuses). Throws Quilex::Exception when the coded
    // size does not fit 32 bits.
    std::pair<uint32_t, uint32_t> GetVisibleSize() const;
};

// pic_parameter_set_rbsp() of ITU-T H.264 7.3.2.2 up to redundant_pic_cnt_present_flag.
struct PPS_decoded {
    uint32_t pic_parameter_set_id = 0;
    uint32_t seq_parameter_set_id = 0;
    uint8_t entropy_coding_mode_flag = 0;
    uint8_t bottom_field_pic_order_in_frame_present_flag = 0;
    uint32_t num_slice_groups_minus1 = 0;
    uint32_t slice_group_map_type = 0;
    std::vector<uint32_t> run_length_minus1;
    std::vector<uint32_t> top_left;
    std::vector<uint32_t> bottom_right;
    uint8_t slice_group_change_direction_flag = 0;
    uint32_t slice_group_change_rate_minus1 = 0;
    uint32_t pic_size_in_map_units_minus1 = 0;
    std::vector<uint32_t> slice_group_id;
    uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    uint8_t weighted_pred_flag = 0;
    uint8_t weighted_bipred_idc = 0;
    int32_t pic_init_qp_minus26 = 0;
    int32_t pic_init_qs_minus26 = 0;
    int32_t chroma_qp_index_offset = 0;
    uint8_t deblocking_filter_control_present_flag = 0;
    uint8_t constrained_intra_pred_flag = 0;
    uint8_t redundant_pic_cnt_present_flag = 0;

    // Same ids and entropy coding mode; other fields are not compared.
    bool EqualTo(const PPS_decoded& other) const;
};

// ---- avcC records ----

// True when the first byte is 1 (configurationVersion): anything else is Annex B.
// Throws Quilex::Exception on empty data.
bool IsAvcCHeader(const uint8_t* data, size_t size);
// The NAL length size of an avcC record (1..4), 0 for Annex B data.
size_t GetAvccNALULengthSize(const uint8_t* data, size_t size);
// Appends every SPS, then every PPS of an avcC record, pointing into `data`. Throws
// Quilex::Exception for a record under 7 bytes, of another version, or whose counts or
// lengths run past the buffer (then nothing is appended).
void FindAvccHeaderNalus(const uint8_t* data, size_t size, NaluList& nalus);

// ---- parameter sets ----

// Decode the first SPS / PPS of `data` (avcC or Annex B) into the record, which is reset
// first. Without such a unit the record is left alone and Quilex::Exception "Can't find
// nalu of type 7" (8) is thrown; a unit that ends early fails in the bit reader. Every
// ue(v) and se(v) field is checked against its legal range as it is read, and so are the
// coded size (at most 2^31 - 1 samples each way) and the crop (it must leave a picture):
// a value outside throws Quilex::Exception "H.264 SPS <field> out of range: ..." (PPS,
// VUI, HRD). Scaling-list deltas outside -128..127 end their list instead.
void DecodeSPS(const uint8_t* data, size_t size, SPS_decoded& sps);
void DecodePPS(const uint8_t* data, size_t size, PPS_decoded& pps);

// ---- extradata and packets ----

// avcC -> Annex B parameter sets (4-byte start codes). Anything else comes back as is.
SP<const IBlob> H264_Extradata_Mp4toAnnexB(const SP<const IBlob>& extradata);
// Annex B -> avcC with 4-byte NAL lengths, SPS and PPS only. avcC comes back as is.
SP<const IBlob> H264_Extradata_AnnexBtoMp4(const SP<const IBlob>& extradata);
// Extradata with the parameter sets of both: for an avcC header the first SPS and PPS of
// each (header first), for an Annex B header the header followed by all of `extra`.
SP<const IBlob> H264_AddPSsToHeader(const SP<const IBlob>& header, const SP<const IBlob>& extra);
// A key frame (Annex B) whose SPS/PPS are replaced by those of `data` (avcC or Annex B),
// put in front; other packets come back as they are.
SP<IDataPacket> H264_ReplacePSs(const SP<IDataPacket>& packet, const uint8_t* data, size_t size);
// A key frame with Annex B extradata in front, unless it already carries an SPS or PPS;
// avcC extradata and non-key packets leave the packet as it is.
SP<IDataPacket> InsertH264Extradata(const SP<IDataPacket>& packet,
                                    const SP<const IBlob>& extradata);
// nal_unit_type and slice type of the packet's first slice (types 1, 2, 5);
// (0, -1) when it has none.
std::pair<NALUTypes, H264_Slice_Type> GetH264Type(const SP<const IDataPacket>& packet, bool isMP4,
                                                  size_t lengthSize);
// "nalu: IDR, slice: I" for (5, 2).
std::string TypeToString(const std::pair<NALUTypes, H264_Slice_Type>& type);
// Reads the id of every SPS and PPS of the extradata (so malformed ones are refused) and
// returns 1.
uint32_t GetFirstEmptyPSId(const SP<const IBlob>& extradata);

// ---- presentation times ----

// Times in microseconds; AV_NOPTS_VALUE when unknown.
struct ExternalTS {
    int64_t pts;
    int64_t dts;
};

class IPTSRestorer {
public:
    virtual ~IPTSRestorer() = default;
    // The next packet in decoding order; null ends the stream.
    virtual void Push(const SP<const IDataPacket>& packet) = 0;
    // The oldest resolved packet and its times, in push order; (null, {0, 0}) when none.
    virtual std::pair<SP<const IDataPacket>, ExternalTS> Pull() = 0;
    // Forgets every packet (after a seek, say).
    virtual void Reset() = 0;
};

// Restores presentation times of a stream whose B pictures are not used for reference:
// an I or P picture is shown when the next I or P picture is decoded, a B picture when it
// is decoded itself. A group (reference picture and the B pictures after it) is resolved
// when the next non-B packet arrives, or the final null (the next reference's decoding
// time is then the group's last one plus one frame per entry).
// When no decoding time is known anywhere in a group, its times come out as
// AV_NOPTS_VALUE; so does every time that an unknown frame duration or a result beyond
// 64 bits keeps from being counted. Not safe for concurrent use.
class H264PTSRestorer : public IPTSRestorer {
public:
    H264PTSRestorer(bool isMP4, size_t lengthSize);

    void Push(const SP<const IDataPacket>& packet) override;
    std::pair<SP<const IDataPacket>, ExternalTS> Pull() override;
    void Reset() override;

private:
    struct Entry {
        SP<const IDataPacket> packet;
        ExternalTS ts;
        H264_Slice_Type sliceType;  // classified once, when pushed
    };

    // Resolves the pending group against the next non-B packet's decoding time (unknown
    // for the end of the stream); returns that time, derived from the group when unknown.
    int64_t ResolvePending(int64_t nextDts);

    bool isMP4;
    size_t lengthSize;
    std::deque<Entry> pending;
    std::deque<Entry> ready;
};

}  // namespace Quilex::Proc::CodecParsers

#pragma GCC visibility pop
