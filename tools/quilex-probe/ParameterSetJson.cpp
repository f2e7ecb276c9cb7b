#include "ParameterSetJson.h"

#include <iterator>

namespace Quilex::Probe {
namespace {

namespace CP = Proc::CodecParsers;

// Arrays (C arrays, std::array, vectors, nested) as JSON arrays of numbers; bytes stay
// numbers rather than characters.
template <class T>
Json Numbers(const T& values) {
    if constexpr (std::is_arithmetic_v<T>) {
        return values;
    } else {
        Json array = Json::array();
        for (const auto& v : values) {
            array.push_back(Numbers(v));
        }
        return array;
    }
}

Json ToJson(const CP::HRD_parameters_decoded& hrd) {
    Json j;
    j["cpb_cnt_minus1"] = hrd.cpb_cnt_minus1;
    j["bit_rate_scale"] = hrd.bit_rate_scale;
    j["cpb_size_scale"] = hrd.cpb_size_scale;
    j["bit_rate_value_minus1"] = Numbers(hrd.bit_rate_value_minus1);
    j["cpb_size_value_minus1"] = Numbers(hrd.cpb_size_value_minus1);
    j["cbr_flag"] = Numbers(hrd.cbr_flag);
    j["initial_cpb_removal_delay_length_minus1"] = hrd.initial_cpb_removal_delay_length_minus1;
    j["cpb_removal_delay_length_minus1"] = hrd.cpb_removal_delay_length_minus1;
    j["dpb_output_delay_length_minus1"] = hrd.dpb_output_delay_length_minus1;
    j["time_offset_length"] = hrd.time_offset_length;
    return j;
}

Json ToJson(const CP::VUI_decoded& vui) {
    Json j;
    j["aspect_ratio_info_present_flag"] = vui.aspect_ratio_info_present_flag;
    j["aspect_ratio_idc"] = vui.aspect_ratio_idc;
    j["sar_width"] = vui.sar_width;
    j["sar_height"] = vui.sar_height;
    j["overscan_info_present_flag"] = vui.overscan_info_present_flag;
    j["overscan_appropriate_flag"] = vui.overscan_appropriate_flag;
    j["video_signal_type_present_flag"] = vui.video_signal_type_present_flag;
    j["video_format"] = vui.video_format;
    j["video_full_range_flag"] = vui.video_full_range_flag;
    j["colour_description_present_flag"] = vui.colour_description_present_flag;
    j["colour_primaries"] = vui.colour_primaries;
    j["transfer_characteristics"] = vui.transfer_characteristics;
    j["matrix_coefficients"] = vui.matrix_coefficients;
    j["chroma_loc_info_present_flag"] = vui.chroma_loc_info_present_flag;
    j["chroma_sample_loc_type_top_field"] = vui.chroma_sample_loc_type_top_field;
    j["chroma_sample_loc_type_bottom_field"] = vui.chroma_sample_loc_type_bottom_field;
    j["timing_info_present_flag"] = vui.timing_info_present_flag;
    j["num_units_in_tick"] = vui.num_units_in_tick;
    j["time_scale"] = vui.time_scale;
    j["fixed_frame_rate_flag"] = vui.fixed_frame_rate_flag;
    j["nal_hrd_parameters_present_flag"] = vui.nal_hrd_parameters_present_flag;
    j["nal_hrd"] = ToJson(vui.nal_hrd);
    j["vcl_hrd_parameters_present_flag"] = vui.vcl_hrd_parameters_present_flag;
    j["vcl_hrd"] = ToJson(vui.vcl_hrd);
    j["low_delay_hrd_flag"] = vui.low_delay_hrd_flag;
    j["pic_struct_present_flag"] = vui.pic_struct_present_flag;
    j["bitstream_restriction_flag"] = vui.bitstream_restriction_flag;
    j["motion_vectors_over_pic_boundaries_flag"] = vui.motion_vectors_over_pic_boundaries_flag;
    j["max_bytes_per_pic_denom"] = vui.max_bytes_per_pic_denom;
    j["max_bits_per_mb_denom"] = vui.max_bits_per_mb_denom;
    j["log2_max_mv_length_horizontal"] = vui.log2_max_mv_length_horizontal;
    j["log2_max_mv_length_vertical"] = vui.log2_max_mv_length_vertical;
    j["max_num_reorder_frames"] = vui.max_num_reorder_frames;
    j["max_dec_frame_buffering"] = vui.max_dec_frame_buffering;
    return j;
}

Json ToJson(const CP::HEVC_PTL& ptl) {
    Json j;
    j["general_profile_space"] = ptl.general_profile_space;
    j["general_tier_flag"] = ptl.general_tier_flag;
    j["general_profile_idc"] = ptl.general_profile_idc;
    j["general_profile_compatibility_flags"] = Numbers(ptl.general_profile_compatibility_flags);
    j["general_constraint_indicator_flags"] = Numbers(ptl.general_constraint_indicator_flags);
    j["general_level_idc"] = ptl.general_level_idc;
    return j;
}

}  // namespace

Json ToJson(const CP::SPS_decoded& sps) {
    Json j;
    j["profile_idc"] = sps.profile_idc;
    j["constraint_set0_flag"] = sps.constraint_set0_flag;
    j["constraint_set1_flag"] = sps.constraint_set1_flag;
    j["constraint_set2_flag"] = sps.constraint_set2_flag;
    j["constraint_set3_flag"] = sps.constraint_set3_flag;
    j["level_idc"] = sps.level_idc;
    j["seq_parameter_set_id"] = sps.seq_parameter_set_id;
    j["chroma_format_idc"] = sps.chroma_format_idc;
    j["separate_colour_plane_flag"] = sps.separate_colour_plane_flag;
    j["bit_depth_luma_minus8"] = sps.bit_depth_luma_minus8;
    j["bit_depth_chroma_minus8"] = sps.bit_depth_chroma_minus8;
    j["qpprime_y_zero_transform_bypass_flag"] = sps.qpprime_y_zero_transform_bypass_flag;
    j["seq_scaling_matrix_present_flag"] = sps.seq_scaling_matrix_present_flag;
    j["ScalingList4x4"] = Numbers(sps.ScalingList4x4);
    j["ScalingList8x8"] = Numbers(sps.ScalingList8x8);
    j["log2_max_frame_num_minus4"] = sps.log2_max_frame_num_minus4;
    j["pic_order_cnt_type"] = sps.pic_order_cnt_type;
    j["log2_max_pic_order_cnt_lsb_minus4"] = sps.log2_max_pic_order_cnt_lsb_minus4;
    j["delta_pic_order_always_zero_flag"] = sps.delta_pic_order_always_zero_flag;
    j["offset_for_non_ref_pic"] = sps.offset_for_non_ref_pic;
    j["offset_for_top_to_bottom_field"] = sps.offset_for_top_to_bottom_field;
    j["num_ref_frames_in_pic_order_cnt_cycle"] = sps.num_ref_frames_in_pic_order_cnt_cycle;
    j["offset_for_ref_frame"] = Numbers(sps.offset_for_ref_frame);
    j["max_num_ref_frames"] = sps.max_num_ref_frames;
    j["gaps_in_frame_num_value_allowed_flag"] = sps.gaps_in_frame_num_value_allowed_flag;
    j["pic_width_in_mbs_minus1"] = sps.pic_width_in_mbs_minus1;
    j["pic_height_in_map_units_minus1"] = sps.pic_height_in_map_units_minus1;
    j["frame_mbs_only_flag"] = sps.frame_mbs_only_flag;
    j["mb_adaptive_frame_field_flag"] = sps.mb_adaptive_frame_field_flag;
    j["direct_8x8_inference_flag"] = sps.direct_8x8_inference_flag;
    j["frame_cropping_flag"] = sps.frame_cropping_flag;
    j["frame_crop_left_offset"] = sps.frame_crop_left_offset;
    j["frame_crop_right_offset"] = sps.frame_crop_right_offset;
    j["frame_crop_top_offset"] = sps.frame_crop_top_offset;
    j["frame_crop_bottom_offset"] = sps.frame_crop_bottom_offset;
    j["vui_parameters_present_flag"] = sps.vui_parameters_present_flag;
    j["vui"] = ToJson(sps.vui);
    return j;
}

Json ToJson(const CP::PPS_decoded& pps) {
    Json j;
    j["pic_parameter_set_id"] = pps.pic_parameter_set_id;
    j["seq_parameter_set_id"] = pps.seq_parameter_set_id;
    j["entropy_coding_mode_flag"] = pps.entropy_coding_mode_flag;
    j["bottom_field_pic_order_in_frame_present_flag"] =
        pps.bottom_field_pic_order_in_frame_present_flag;
    j["num_slice_groups_minus1"] = pps.num_slice_groups_minus1;
    j["slice_group_map_type"] = pps.slice_group_map_type;
    j["run_length_minus1"] = Numbers(pps.run_length_minus1);
    j["top_left"] = Numbers(pps.top_left);
    j["bottom_right"] = Numbers(pps.bottom_right);
    j["slice_group_change_direction_flag"] = pps.slice_group_change_direction_flag;
    j["slice_group_change_rate_minus1"] = pps.slice_group_change_rate_minus1;
    j["pic_size_in_map_units_minus1"] = pps.pic_size_in_map_units_minus1;
    j["slice_group_id"] = Numbers(pps.slice_group_id);
    j["num_ref_idx_l0_default_active_minus1"] = pps.num_ref_idx_l0_default_active_minus1;
    j["num_ref_idx_l1_default_active_minus1"] = pps.num_ref_idx_l1_default_active_minus1;
    j["weighted_pred_flag"] = pps.weighted_pred_flag;
    j["weighted_bipred_idc"] = pps.weighted_bipred_idc;
    j["pic_init_qp_minus26"] = pps.pic_init_qp_minus26;
    j["pic_init_qs_minus26"] = pps.pic_init_qs_minus26;
    j["chroma_qp_index_offset"] = pps.chroma_qp_index_offset;
    j["deblocking_filter_control_present_flag"] = pps.deblocking_filter_control_present_flag;
    j["constrained_intra_pred_flag"] = pps.constrained_intra_pred_flag;
    j["redundant_pic_cnt_present_flag"] = pps.redundant_pic_cnt_present_flag;
    return j;
}

Json ToJson(const CP::HEVC_SPS& sps) {
    Json j;
    j["sps_video_parameter_set_id"] = sps.sps_video_parameter_set_id;
    j["sps_max_sub_layers_minus1"] = sps.sps_max_sub_layers_minus1;
    j["sps_temporal_id_nesting_flag"] = sps.sps_temporal_id_nesting_flag;
    j["ptl"] = ToJson(sps.ptl);
    j["sps_seq_parameter_set_id"] = sps.sps_seq_parameter_set_id;
    j["chroma_format_idc"] = sps.chroma_format_idc;
    j["separate_colour_plane_flag"] = sps.separate_colour_plane_flag;
    j["pic_width_in_luma_samples"] = sps.pic_width_in_luma_samples;
    j["pic_height_in_luma_samples"] = sps.pic_height_in_luma_samples;
    j["conf_win_left_offset"] = sps.conf_win_left_offset;
    j["conf_win_right_offset"] = sps.conf_win_right_offset;
    j["conf_win_top_offset"] = sps.conf_win_top_offset;
    j["conf_win_bottom_offset"] = sps.conf_win_bottom_offset;
    j["bit_depth_luma_minus8"] = sps.bit_depth_luma_minus8;
    j["bit_depth_chroma_minus8"] = sps.bit_depth_chroma_minus8;
    j["log2_max_pic_order_cnt_lsb_minus4"] = sps.log2_max_pic_order_cnt_lsb_minus4;
    j["sps_max_dec_pic_buffering_minus1"] = Numbers(sps.sps_max_dec_pic_buffering_minus1);
    j["sps_max_num_reorder_pics"] = Numbers(sps.sps_max_num_reorder_pics);
    j["sps_max_latency_increase_plus1"] = Numbers(sps.sps_max_latency_increase_plus1);
    return j;
}

Json ToJson(const CP::HEVC_VPS& vps) {
    Json j;
    j["vps_video_parameter_set_id"] = vps.vps_video_parameter_set_id;
    j["vps_max_sub_layers_minus1"] = vps.vps_max_sub_layers_minus1;
    j["vps_temporal_id_nesting_flag"] = vps.vps_temporal_id_nesting_flag;
    j["ptl"] = ToJson(vps.ptl);
    j["vps_max_dec_pic_buffering_minus1"] = Numbers(vps.vps_max_dec_pic_buffering_minus1);
    j["vps_max_num_reorder_pics"] = Numbers(vps.vps_max_num_reorder_pics);
    j["vps_max_latency_increase_plus1"] = Numbers(vps.vps_max_latency_increase_plus1);
    j["vps_max_layer_id"] = vps.vps_max_layer_id;
    j["vps_num_layer_sets_minus1"] = vps.vps_num_layer_sets_minus1;
    return j;
}

}  // namespace Quilex::Probe
