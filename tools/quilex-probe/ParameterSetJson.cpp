/*
 * Turns decoded H.264 and HEVC parameter sets into JSON objects by listing the fields of each
 * record in a table. A table line expands to one assignment per field, and FieldValue picks the
 * JSON form from the field's C++ type, calling itself for arrays and ToJson for nested records.
 * Values are written as decoded: nothing is derived, scaled or left out because a presence flag is
 * off. To add a field, name it in its record's table; a new nested record type also needs its own
 * ToJson, declared ahead of FieldValue.
 */
#include "ParameterSetJson.h"

#include <type_traits>

namespace Quilex::Probe {
namespace {

namespace CP = Proc::CodecParsers;

// These declarations must stand before FieldValue. The records live in another namespace, so
// argument-dependent lookup at instantiation would not find overloads declared here later; the
// requires test would then fail and a record would be taken for an array.
Json ToJson(const CP::HRD_parameters_decoded& record);
Json ToJson(const CP::VUI_decoded& record);
Json ToJson(const CP::HEVC_PTL& record);

// A field's JSON: numbers and flags as they are (bytes stay numbers rather than
// characters), nested records through their own table, arrays (C arrays, std::array,
// vectors, nested) as JSON arrays.
template <class T>
Json FieldValue(const T& value) {
    // Tested first, so that a bool becomes true or false and a byte of 65 becomes 65. The branches
    // not taken are discarded at compile time, which lets one template serve types that support
    // only one of them.
    if constexpr (std::is_arithmetic_v<T>) {
        return value;
    } else if constexpr (requires { ToJson(value); }) {
        return ToJson(value);
    } else {
        // Starts as an explicit array so that an empty container gives []; a default-constructed
        // Json would stay null.
        Json array = Json::array();
        for (const auto& element : value) {
            // Recursion handles nesting: a field declared as [2][3] gives two inner arrays of
            // three numbers. The parameter is a reference, so a C array keeps its length and can
            // be looped over.
            array.push_back(FieldValue(element));
        }
        return array;
    }
}

// Each record is written as its field table: every field named once, under its
// syntax-element name, in the order given.
#define PROBE_FIELD(field) json[#field] = FieldValue(record.field);
// Applies PROBE_FIELD to each argument: PROBE_FIELDS(level_idc) becomes json["level_idc"] =
// FieldValue(record.level_idc);. The expansion relies on locals named json and record, so each
// function using it must have both. The library's paste macro accepts a bounded number of
// arguments, which limits the length of one table.
#define PROBE_FIELDS(...) NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PROBE_FIELD, __VA_ARGS__))

// Fields ending in _minus1 keep their coded value: a cpb_cnt_minus1 of 0 stands for one entry.
Json ToJson(const CP::HRD_parameters_decoded& record) {
    Json json;
    PROBE_FIELDS(cpb_cnt_minus1, bit_rate_scale, cpb_size_scale, bit_rate_value_minus1,
                 cpb_size_value_minus1, cbr_flag, initial_cpb_removal_delay_length_minus1,
                 cpb_removal_delay_length_minus1, dpb_output_delay_length_minus1,
                 time_offset_length);
    return json;
}

// The two HRD records are written whether or not their present flags are set, so a reader of the
// JSON must check nal_hrd_parameters_present_flag and vcl_hrd_parameters_present_flag before using
// them.
Json ToJson(const CP::VUI_decoded& record) {
    Json json;
    PROBE_FIELDS(aspect_ratio_info_present_flag, aspect_ratio_idc, sar_width, sar_height,
                 overscan_info_present_flag, overscan_appropriate_flag,
                 video_signal_type_present_flag, video_format, video_full_range_flag,
                 colour_description_present_flag, colour_primaries, transfer_characteristics,
                 matrix_coefficients, chroma_loc_info_present_flag,
                 chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field,
                 timing_info_present_flag, num_units_in_tick, time_scale, fixed_frame_rate_flag,
                 nal_hrd_parameters_present_flag, nal_hrd, vcl_hrd_parameters_present_flag, vcl_hrd,
                 low_delay_hrd_flag, pic_struct_present_flag, bitstream_restriction_flag,
                 motion_vectors_over_pic_boundaries_flag, max_bytes_per_pic_denom,
                 max_bits_per_mb_denom, log2_max_mv_length_horizontal, log2_max_mv_length_vertical,
                 max_num_reorder_frames, max_dec_frame_buffering);
    return json;
}

// Serves the ptl field of both HEVC tables below, which gives the SPS and the VPS the same nested
// form.
Json ToJson(const CP::HEVC_PTL& record) {
    Json json;
    PROBE_FIELDS(general_profile_space, general_tier_flag, general_profile_idc,
                 general_profile_compatibility_flags, general_constraint_indicator_flags,
                 general_level_idc);
    return json;
}

}  // namespace

// Sizes stay in coded units: a pic_width_in_mbs_minus1 of 119 means 120 macroblocks, or 1920 luma
// samples before cropping. The vui object is present even when vui_parameters_present_flag is off.
Json ToJson(const CP::SPS_decoded& record) {
    Json json;
    PROBE_FIELDS(profile_idc, constraint_set0_flag, constraint_set1_flag, constraint_set2_flag,
                 constraint_set3_flag, level_idc, seq_parameter_set_id, chroma_format_idc,
                 separate_colour_plane_flag, bit_depth_luma_minus8, bit_depth_chroma_minus8,
                 qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag,
                 ScalingList4x4, ScalingList8x8, log2_max_frame_num_minus4, pic_order_cnt_type,
                 log2_max_pic_order_cnt_lsb_minus4, delta_pic_order_always_zero_flag,
                 offset_for_non_ref_pic, offset_for_top_to_bottom_field,
                 num_ref_frames_in_pic_order_cnt_cycle, offset_for_ref_frame, max_num_ref_frames,
                 gaps_in_frame_num_value_allowed_flag, pic_width_in_mbs_minus1,
                 pic_height_in_map_units_minus1, frame_mbs_only_flag, mb_adaptive_frame_field_flag,
                 direct_8x8_inference_flag, frame_cropping_flag, frame_crop_left_offset,
                 frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset,
                 vui_parameters_present_flag, vui);
    return json;
}

// Offsets are not resolved: a pic_init_qp_minus26 of 0 means an initial QP of 26. The slice group
// fields appear even for a picture with a single group.
Json ToJson(const CP::PPS_decoded& record) {
    Json json;
    PROBE_FIELDS(pic_parameter_set_id, seq_parameter_set_id, entropy_coding_mode_flag,
                 bottom_field_pic_order_in_frame_present_flag, num_slice_groups_minus1,
                 slice_group_map_type, run_length_minus1, top_left, bottom_right,
                 slice_group_change_direction_flag, slice_group_change_rate_minus1,
                 pic_size_in_map_units_minus1, slice_group_id, num_ref_idx_l0_default_active_minus1,
                 num_ref_idx_l1_default_active_minus1, weighted_pred_flag, weighted_bipred_idc,
                 pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset,
                 deblocking_filter_control_present_flag, constrained_intra_pred_flag,
                 redundant_pic_cnt_present_flag);
    return json;
}

// Width and height are those before the conformance window is applied. In 4:2:0 a height of 1088
// with a conf_win_bottom_offset of 4 is shown as 1080 lines, since each vertical offset unit
// covers two luma lines there.
Json ToJson(const CP::HEVC_SPS& record) {
    Json json;
    PROBE_FIELDS(sps_video_parameter_set_id, sps_max_sub_layers_minus1,
                 sps_temporal_id_nesting_flag, ptl, sps_seq_parameter_set_id, chroma_format_idc,
                 separate_colour_plane_flag, pic_width_in_luma_samples, pic_height_in_luma_samples,
                 conf_win_left_offset, conf_win_right_offset, conf_win_top_offset,
                 conf_win_bottom_offset, bit_depth_luma_minus8, bit_depth_chroma_minus8,
                 log2_max_pic_order_cnt_lsb_minus4, sps_max_dec_pic_buffering_minus1,
                 sps_max_num_reorder_pics, sps_max_latency_increase_plus1);
    return json;
}

// Whether a field becomes a number or an array follows from its declared type, so changing that
// type changes the JSON without any edit to this table.
Json ToJson(const CP::HEVC_VPS& record) {
    Json json;
    PROBE_FIELDS(vps_video_parameter_set_id, vps_max_sub_layers_minus1,
                 vps_temporal_id_nesting_flag, ptl, vps_max_dec_pic_buffering_minus1,
                 vps_max_num_reorder_pics, vps_max_latency_increase_plus1, vps_max_layer_id,
                 vps_num_layer_sets_minus1);
    return json;
}

#undef PROBE_FIELDS
#undef PROBE_FIELD

}  // namespace Quilex::Probe
