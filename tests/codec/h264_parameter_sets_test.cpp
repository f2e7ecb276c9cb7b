// H.264 SPS/PPS decoding, the avcC reader, level limits, visible size and reorder depth.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using h264test::BitWriter;
using h264test::Bytes;
using Video = Quilex::Conf::IFormatCodecVideo;

namespace {

// The syntax of a hand-made SPS; defaults give Baseline 1920x1080 at level 4.0.
struct SpsSyntax {
    uint8_t profile = 66;
    uint8_t constraintFlags = 0;  // constraint_set0..3 in the top four bits
    uint8_t level = 40;
    uint32_t id = 0;
    uint32_t chroma = 1;  // written for the profiles with chroma syntax only
    uint32_t bitDepthLuma = 0;
    uint32_t bitDepthChroma = 0;
    bool separateColourPlane = false;
    // Per list: nullopt = absent, else its delta_scale values.
    std::optional<std::vector<std::optional<std::vector<int>>>> scaling;
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsbMinus4 = 2;
    uint32_t pocCycle = 0;
    uint32_t maxNumRefFrames = 4;
    uint32_t widthMinus1 = 119;
    uint32_t heightMinus1 = 67;
    bool frameMbsOnly = true;
    // Offsets are in the order left, right, top, bottom and count crop units, not samples. In
    // 4:2:0 frame coding a unit is 2 rows, so 68 macroblock rows give 1088 rows and the 4 here
    // removes 8, leaving 1080.
    std::optional<std::array<uint32_t, 4>> crop = std::array<uint32_t, 4>{0, 0, 0, 4};
    bool vui = false;
    // One less than the number of CPB entries written, so 0 still writes one entry. Leaving it
    // unset drops the whole NAL HRD block and the low_delay_hrd_flag that depends on it.
    std::optional<uint32_t> nalHrdCpbCntMinus1;
    std::optional<uint32_t> maxNumReorderFrames;  // bitstream_restriction when set
    uint32_t log2MaxMvLength = 16;
    uint32_t maxDecFrameBuffering = 4;
};

// Writes the fields in the exact order H.264 prescribes and checks none of them, so a test can ask
// for illegal values and see how the decoder takes them. The result is a bare NAL unit without
// start code; callers frame it with AnnexB before decoding.
Bytes WriteSps(const SpsSyntax& s) {
    BitWriter w;
    w.U(s.profile, 8);
    // The caller gives constraint_set0 as bit 7, so 0x40 sets constraint_set1. The shift drops the
    // low four bits, which are then written as zeros.
    w.U(s.constraintFlags >> 4, 4);
    w.U(0, 4);
    w.U(s.level, 8);
    w.Ue(s.id);  // seq_parameter_set_id
    // For other profiles the chroma format, bit depths and scaling lists are not part of the SPS.
    // Setting those fields with profile 66 or 77 therefore changes nothing in the output; a test
    // that needs them must also pick one of these four profiles.
    if (s.profile == 100 || s.profile == 110 || s.profile == 122 || s.profile == 244) {
        w.Ue(s.chroma);
        // separate_colour_plane_flag exists in 4:4:4 only. Writing it for another format would
        // shift every later field by one bit.
        if (s.chroma == 3) {
            w.U(s.separateColourPlane, 1);
        }
        w.Ue(s.bitDepthLuma);
        w.Ue(s.bitDepthChroma);
        w.U(0, 1);  // qpprime_y_zero_transform_bypass_flag
        w.U(s.scaling.has_value(), 1);
        if (s.scaling) {
            // The number of lists is up to the caller and is not checked: the decoder expects 8 of
            // them, or 12 when chroma is 3. A wrong count would make it read list flags out of the
            // fields that follow.
            for (const auto& list : *s.scaling) {
                w.U(list.has_value(), 1);
                if (list) {
                    // A sent list must either hold a delta for all its 16 or 64 entries or end
                    // with the delta that brings the scale to 0, since the decoder stops reading
                    // deltas at that point.
                    for (int delta : *list) {
                        w.Se(delta);
                    }
                }
            }
        }
    }
    w.Ue(s.log2MaxFrameNumMinus4);
    w.Ue(s.pocType);
    if (s.pocType == 0) {
        w.Ue(s.log2MaxPocLsbMinus4);
    } else if (s.pocType == 1) {
        // Type 1 carries delta_pic_order_always_zero_flag, the offsets for non-reference pictures
        // and for top to bottom field, and then the cycle length with one signed offset per entry.
        w.U(0, 1);
        w.Se(-1);
        w.Se(2);
        w.Ue(s.pocCycle);
        for (uint32_t i = 0; i < s.pocCycle; ++i) {
            // The offsets repeat -2, -1, 0, 1, 2, so both signs and zero are coded. The cast comes
            // before the subtraction because i is unsigned and 0 - 2 would wrap.
            w.Se(static_cast<int>(i % 5) - 2);
        }
    }
    w.Ue(s.maxNumRefFrames);
    w.U(0, 1);
    w.Ue(s.widthMinus1);
    w.Ue(s.heightMinus1);
    w.U(s.frameMbsOnly, 1);
    // Field-capable streams carry one more flag here. Their heightMinus1 also counts map units of
    // 32 rows instead of 16.
    if (!s.frameMbsOnly) {
        w.U(1, 1);  // mb_adaptive_frame_field_flag
    }
    w.U(1, 1);  // direct_8x8_inference_flag
    w.U(s.crop.has_value(), 1);
    if (s.crop) {
        for (uint32_t offset : *s.crop) {
            w.Ue(offset);
        }
    }
    w.U(s.vui, 1);
    if (s.vui) {
        w.U(1, 1);  // aspect_ratio_info_present_flag
        // 255 is Extended_SAR, the only aspect_ratio_idc that is followed by an explicit 16-bit
        // width and height; any other value would have to drop the next two writes.
        w.U(255, 8);
        w.U(4, 16);
        w.U(3, 16);
        w.U(0, 1);  // overscan
        w.U(1, 1);  // video_signal_type_present_flag
        w.U(5, 3);
        // Full range flag, then colour_description_present_flag. The second one being 1 is what
        // makes the three 8-bit colour codes follow.
        w.U(1, 1);
        w.U(1, 1);
        w.U(1, 8);
        w.U(1, 8);
        w.U(1, 8);
        w.U(0, 1);  // chroma_loc_info_present_flag
        w.U(1, 1);  // timing_info_present_flag
        // With two ticks per frame, 60000 / (2 * 1001) is about 29.97 frames per second. Both
        // values use all 32 bits of their fields.
        w.U(1001, 32);
        w.U(60000, 32);
        w.U(1, 1);
        w.U(s.nalHrdCpbCntMinus1.has_value(), 1);
        if (s.nalHrdCpbCntMinus1) {
            w.Ue(*s.nalHrdCpbCntMinus1);
            w.U(4, 4);
            w.U(6, 4);
            // The bound is inclusive because the count is stored minus one. With 2 the loop writes
            // rates 1000, 1001, 1002, sizes 2000, 2001, 2002 and CBR flags 0, 1, 0, so a swapped
            // or skipped entry shows up in the decoded vectors.
            for (uint32_t i = 0; i <= *s.nalHrdCpbCntMinus1; ++i) {
                w.Ue(1000 + i);
                w.Ue(2000 + i);
                w.U(i & 1, 1);
            }
            // Three delay lengths share the value 23 and time_offset_length, the last, is 24.
            // Reading one 5-bit field too few would leave 23 in time_offset_length.
            w.U(23, 5);
            w.U(23, 5);
            w.U(23, 5);
            w.U(24, 5);
        }
        w.U(0, 1);  // vcl_hrd_parameters_present_flag
        // The flag is present when either HRD block is. The VCL block is always absent here, so
        // only the NAL one decides.
        if (s.nalHrdCpbCntMinus1) {
            w.U(0, 1);  // low_delay_hrd_flag
        }
        w.U(0, 1);  // pic_struct_present_flag
        w.U(s.maxNumReorderFrames.has_value(), 1);
        if (s.maxNumReorderFrames) {
            // The restriction block opens with the motion vector boundary flag and two size
            // denominators. Reorder depth and DPB size come last, so they are right only if
            // everything before them was read with the right length.
            w.U(1, 1);
            w.Ue(2);
            w.Ue(1);
            w.Ue(s.log2MaxMvLength);  // horizontal
            w.Ue(s.log2MaxMvLength);  // vertical
            w.Ue(*s.maxNumReorderFrames);
            w.Ue(s.maxDecFrameBuffering);
        }
    }
    // Header byte 0x67 is nal_ref_idc 3 with type 7, an SPS. Tests also look at this first byte to
    // choose between DecodeSPS and DecodePPS.
    return h264test::Concat({{0x67}, w.Finish()});
}

// Tests fill the first three members by position, as in {2, 6, 98}, so their order must not
// change. The defaults of the later ones are mostly nonzero, which lets a test tell a field that
// was read from one left at zero.
struct PpsSyntax {
    uint32_t sliceGroupsMinus1 = 0;
    uint32_t mapType = 0;
    uint32_t picSizeMinus1 = 0;  // type 6
    uint32_t id = 3;
    uint32_t spsId = 0;
    uint32_t refIdxL0Minus1 = 2;
    int32_t initQpMinus26 = -3;
    int32_t chromaQpIndexOffset = -2;
};

// Counterpart of WriteSps for a PPS: it checks nothing and returns the unit without framing. Map
// types 1 and above 6 write only the type itself and go straight on to the reference counts.
Bytes WritePps(const PpsSyntax& s) {
    BitWriter w;
    w.Ue(s.id);
    w.Ue(s.spsId);
    w.U(1, 1);
    w.U(0, 1);
    w.Ue(s.sliceGroupsMinus1);
    if (s.sliceGroupsMinus1 > 0) {
        w.Ue(s.mapType);
        if (s.mapType == 0) {
            // Type 0 gives a run length for every group, hence the inclusive bound: 3 writes four
            // values, 10 to 13.
            for (uint32_t i = 0; i <= s.sliceGroupsMinus1; ++i) {
                w.Ue(10 + i);
            }
        } else if (s.mapType == 2) {
            // Type 2 gives a top-left and bottom-right pair for every group but the last, which
            // takes whatever the rectangles leave over. The bound is therefore exclusive, and 3
            // writes three pairs.
            for (uint32_t i = 0; i < s.sliceGroupsMinus1; ++i) {
                w.Ue(i);
                w.Ue(100 + i);
            }
        } else if (s.mapType >= 3 && s.mapType <= 5) {
            // Types 3 to 5 describe a changing map by a direction flag and
            // slice_group_change_rate_minus1.
            w.U(1, 1);
            w.Ue(7);
        } else if (s.mapType == 6) {
            w.Ue(s.picSizeMinus1);
            unsigned bits = 0;
            // Finds the smallest width that can hold every group number. For 3 groups it passes 1
            // and 2 and stops at 4, giving 2 bits; for 8 groups it gives 3.
            while ((1u << bits) < s.sliceGroupsMinus1 + 1) {
                ++bits;
            }
            for (uint32_t i = 0; i <= s.picSizeMinus1; ++i) {
                // Group numbers go round, 0, 1, 2, 0, 1, 2 for three groups, so the right id at
                // any index is its remainder. A wrong bit width would break the pattern after a
                // few entries.
                w.U(i % (s.sliceGroupsMinus1 + 1), bits);
            }
        }
    }
    w.Ue(s.refIdxL0Minus1);
    w.Ue(0);
    w.U(1, 1);
    w.U(2, 2);
    w.Se(s.initQpMinus26);
    w.Se(0);
    w.Se(s.chromaQpIndexOffset);
    // The last three flags are deblocking control 1, constrained intra prediction 0 and
    // redundant_pic_cnt_present 0. The lone 1 between the signed values and two zeros shows when
    // the reader is a bit off.
    w.U(1, 1);
    w.U(0, 1);
    w.U(0, 1);
    return h264test::Concat({{0x68}, w.Finish()});
}

// For units that are expected to decode. An exception from DecodeSPS is let through and fails the
// calling test; tests that expect a refusal call DecodeSPS themselves.
cp::SPS_decoded Decode(const Bytes& annexB) {
    cp::SPS_decoded sps;
    cp::DecodeSPS(annexB.data(), annexB.size(), sps);
    return sps;
}

}  // namespace

TEST(H264ParameterSets, DefaultsForProfilesWithoutChromaSyntax) {
    const cp::SPS_decoded baseline = Decode(h264test::AnnexB({WriteSps({})}));
    EXPECT_EQ(baseline.profile_idc, 66);
    EXPECT_EQ(baseline.chroma_format_idc, 1);
    EXPECT_EQ(baseline.bit_depth_luma_minus8, 0);
    EXPECT_EQ(baseline.bit_depth_chroma_minus8, 0);
    // Profile 100 does carry the chroma syntax, but with scaling unset the matrix flag is written
    // as 0. This reaches the flat value 16 by a second route, next to Baseline where the flag does
    // not exist.
    SpsSyntax high;
    high.profile = 100;
    const cp::SPS_decoded noMatrix = Decode(h264test::AnnexB({WriteSps(high)}));
    for (const auto* sps : {&baseline, &noMatrix}) {
        for (const auto& list : sps->ScalingList4x4) {
            EXPECT_EQ(list, (std::array<uint32_t, 16>{16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                                      16, 16, 16, 16, 16}));
        }
        for (const auto& list : sps->ScalingList8x8) {
            for (uint32_t v : list) {
                // ASSERT stops at the first wrong entry, where EXPECT could report up to 384
                // failures for one record.
                ASSERT_EQ(v, 16u);
            }
        }
    }
    // 120 * 16 gives 1920 columns, and 68 * 16 - 4 * 2 gives 1080 rows.
    EXPECT_EQ(baseline.GetVisibleSize(), std::make_pair(1920u, 1080u));
}

TEST(H264ParameterSets, ScalingLists) {
    const std::array<uint32_t, 16> intra4{6,  13, 13, 20, 20, 20, 28, 28,
                                          28, 28, 32, 32, 32, 37, 37, 42};
    const std::array<uint32_t, 16> inter4{10, 14, 14, 20, 20, 20, 24, 24,
                                          24, 24, 27, 27, 27, 30, 30, 34};
    // A list that goes 9, 10, 11, ... (delta 1 from lastScale 8), 16 entries.
    const std::vector<int> rising(16, 1);
    std::array<uint32_t, 16> risingList{};
    for (uint32_t i = 0; i < 16; ++i) {
        // Every delta is added to the previous scale, which starts at 8: the first entry is 9 and
        // the last 8 + 16 = 24.
        risingList[i] = 9 + i;
    }

    SpsSyntax syntax;
    syntax.profile = 100;
    // Six 4x4 lists come first, then the two 8x8 ones. A first delta of -8 turns the starting 8
    // into 0, which selects the default list, while a 0 reached later only ends the deltas: {2,
    // -10} gives 10, then 0, and the rest repeat 10.
    syntax.scaling = std::vector<std::optional<std::vector<int>>>{
        std::vector<int>{-8},  // 0: first nextScale 0 asks for Default_4x4_Intra
        std::nullopt,          // 1: fall back to list 0
        rising,                // 2: sent in full
        std::nullopt,          // 3: fall back to Default_4x4_Inter
        std::vector<int>{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 4: all 12
        std::vector<int>{2, -10},  // 5: 10, then nextScale 0: the rest repeat lastScale 10
        std::nullopt,              // 8x8 Y intra: Default_8x8_Intra
        std::vector<int>{-8},      // 8x8 Y inter: its own default, Default_8x8_Inter
    };
    const cp::SPS_decoded sps = Decode(h264test::AnnexB({WriteSps(syntax)}));
    // If the flag was not read, all the list checks below would fail for the same reason, so the
    // test stops here.
    ASSERT_EQ(sps.seq_scaling_matrix_present_flag, 1);
    EXPECT_EQ(sps.ScalingList4x4[0], intra4);
    EXPECT_EQ(sps.ScalingList4x4[1], intra4);
    EXPECT_EQ(sps.ScalingList4x4[2], risingList);
    EXPECT_EQ(sps.ScalingList4x4[3], inter4);
    std::array<uint32_t, 16> twelve;
    twelve.fill(12);
    EXPECT_EQ(sps.ScalingList4x4[4], twelve);
    std::array<uint32_t, 16> ten;
    ten.fill(10);
    EXPECT_EQ(sps.ScalingList4x4[5], ten);
    // The first and last entries are enough to tell the two 8x8 defaults apart: intra runs from 6
    // to 42, inter from 9 to 35.
    EXPECT_EQ(sps.ScalingList8x8[0][0], 6u);
    EXPECT_EQ(sps.ScalingList8x8[0][63], 42u);
    EXPECT_EQ(sps.ScalingList8x8[1][0], 9u);
    EXPECT_EQ(sps.ScalingList8x8[1][63], 35u);
    // 4:2:0 sends two 8x8 lists; the chroma ones stay empty.
    EXPECT_EQ(sps.ScalingList8x8[2][0], 0u);
    EXPECT_EQ(sps.ScalingList8x8[5][63], 0u);
    // The rest of the SPS is still found where it should be.
    EXPECT_EQ(sps.GetVisibleSize(), std::make_pair(1920u, 1080u));

    // 4:4:4 sends six 8x8 lists; absent ones fall back two lists up.
    SpsSyntax chroma444 = syntax;
    chroma444.profile = 244;
    chroma444.chroma = 3;
    // Adds four absent lists for the chroma 8x8 matrices, at positions 8 to 11. Position 11 is
    // then set to ask for its own default.
    chroma444.scaling->resize(12);
    (*chroma444.scaling)[11] = std::vector<int>{-8};
    const cp::SPS_decoded sps444 = Decode(h264test::AnnexB({WriteSps(chroma444)}));
    EXPECT_EQ(sps444.ScalingList8x8[2], sps444.ScalingList8x8[0]);
    EXPECT_EQ(sps444.ScalingList8x8[3], sps444.ScalingList8x8[1]);
    EXPECT_EQ(sps444.ScalingList8x8[4], sps444.ScalingList8x8[0]);
    // List 5 was sent as a default request and not left to fall back. It still equals list 1,
    // because both end up as Default_8x8_Inter.
    EXPECT_EQ(sps444.ScalingList8x8[5], sps444.ScalingList8x8[1]);
    EXPECT_EQ(sps444.GetVisibleSize(), std::make_pair(1920u, 1084u));  // crop unit 1 in 4:4:4

    // A delta outside -128..127 abandons that list where it stands; parsing goes on with
    // the next list's flag.
    SpsSyntax outOfRange;
    // The first delta makes entry 0 equal to 8 + 2 = 10 and the second, 200, is out of range. The
    // writer puts the next list's flag right behind it, so parsing stays aligned only if the
    // decoder reads no further delta for this list.
    outOfRange.profile = 100;
    outOfRange.scaling = std::vector<std::optional<std::vector<int>>>{std::vector<int>{2, 200},
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      std::nullopt};
    const cp::SPS_decoded abandoned = Decode(h264test::AnnexB({WriteSps(outOfRange)}));
    EXPECT_EQ(abandoned.ScalingList4x4[0][0], 10u);
    // Entries after the refused delta keep their initial 0; they do not repeat 10. List 1 is
    // absent and takes over list 0 in that same state.
    EXPECT_EQ(abandoned.ScalingList4x4[0][1], 0u);
    EXPECT_EQ(abandoned.ScalingList4x4[1], abandoned.ScalingList4x4[0]);
    EXPECT_EQ(abandoned.ScalingList4x4[3], inter4);
    EXPECT_EQ(abandoned.GetVisibleSize(), std::make_pair(1920u, 1080u));
}

// Fills the record by hand instead of decoding it, so GetVisibleSize also meets crops that
// DecodeSPS would refuse.
TEST(H264ParameterSets, VisibleSize) {
    struct Case {
        const char* name;
        uint32_t widthMinus1, heightMinus1;
        uint8_t frameMbsOnly, chroma, separatePlanes;
        std::array<uint32_t, 4> crop;  // left, right, top, bottom
        uint32_t width, height;
    };
    // A crop unit is 2 columns in 4:2:0 and 4:2:2, 2 rows in 4:2:0 only, and 1 otherwise; field
    // coding doubles the row unit. For 1080i, 34 map units are 34 * 32 = 1088 rows, and 2 units of
    // 4 rows leave 1080. For 4:2:2, 768 - 8 = 760. Separate colour planes crop like monochrome, by
    // single samples.
    const Case cases[] = {
        {"1080p 4:2:0", 119, 67, 1, 1, 0, {0, 0, 0, 4}, 1920, 1080},
        {"1080i 4:2:0", 119, 33, 0, 1, 0, {0, 0, 0, 2}, 1920, 1080},
        {"crop to nothing keeps the coded size", 119, 67, 1, 1, 0, {0, 0, 0, 544}, 1920, 1088},
        {"crop past nothing keeps the coded size", 119, 67, 1, 1, 0, {0, 0, 600, 600}, 1920, 1088},
        {"1366x768 4:2:0", 85, 47, 1, 1, 0, {0, 5, 0, 0}, 1366, 768},
        {"4:2:2 crops whole rows", 85, 47, 1, 2, 0, {0, 5, 0, 8}, 1366, 760},
        {"4:4:4 crops single samples", 21, 17, 1, 3, 0, {1, 0, 0, 3}, 351, 285},
        {"monochrome", 21, 12, 1, 0, 0, {0, 1, 0, 5}, 351, 203},
        {"separate colour planes", 21, 17, 1, 3, 1, {0, 1, 0, 1}, 351, 287},
        {"monochrome field coding crops in pairs", 21, 6, 0, 0, 0, {0, 0, 0, 1}, 352, 222},
    };
    for (const auto& c : cases) {
        cp::SPS_decoded sps;
        sps.pic_width_in_mbs_minus1 = c.widthMinus1;
        sps.pic_height_in_map_units_minus1 = c.heightMinus1;
        sps.frame_mbs_only_flag = c.frameMbsOnly;
        sps.chroma_format_idc = c.chroma;
        sps.separate_colour_plane_flag = c.separatePlanes;
        // Without this flag the four offsets have no meaning, so it is set for every row.
        sps.frame_cropping_flag = 1;
        sps.frame_crop_left_offset = c.crop[0];
        sps.frame_crop_right_offset = c.crop[1];
        sps.frame_crop_top_offset = c.crop[2];
        sps.frame_crop_bottom_offset = c.crop[3];
        EXPECT_EQ(sps.GetVisibleSize(), std::make_pair(c.width, c.height)) << c.name;
    }
}

// The level and its size limits depend on the record alone, while GetMaxBR takes the profile from
// its argument. That is why rows with the same record and different names expect different
// bitrates.
TEST(H264ParameterSets, LevelLimitsAndBitrate) {
    struct Case {
        uint8_t profile, level, constraintSet3;
        uint32_t indicated, maxMBPS, maxFS, maxDpbMbs;
        std::string profileName;
        uint32_t maxBR;
    };
    // Level 11 with constraint_set3 on profiles 66 and 77 means level 1b, shown as 9, with 128
    // instead of 192. Level 14 does not exist and has limits of 0. At level 41 the Main rate of
    // 50000 grows by 1.25 for High, 3 for High 10 and 4 for 4:2:2 and 4:4:4; a name that is no
    // known tag gives 0.
    const Case cases[] = {
        {77, 11, 1, 9, 1485, 99, 396, Video::TAG_X264_PROFILE_MAIN, 128},
        {66, 11, 1, 9, 1485, 99, 396, Video::TAG_X264_PROFILE_BASELINE, 128},
        {100, 11, 1, 11, 3000, 396, 900, Video::TAG_X264_PROFILE_MAIN, 192},
        {88, 11, 1, 11, 3000, 396, 900, Video::TAG_X264_PROFILE_EXTENDED, 192},
        {100, 14, 0, 14, 0, 0, 0, Video::TAG_X264_PROFILE_HIGH, 0},
        {100, 41, 0, 41, 245760, 8192, 32768, Video::TAG_X264_PROFILE_MAIN, 50000},
        {100, 41, 0, 41, 245760, 8192, 32768, Video::TAG_X264_PROFILE_HIGH, 62500},
        {100, 41, 0, 41, 245760, 8192, 32768, Video::TAG_X264_PROFILE_HIGH10, 150000},
        {100, 41, 0, 41, 245760, 8192, 32768, Video::TAG_X264_PROFILE_HIGH422, 200000},
        {100, 41, 0, 41, 245760, 8192, 32768, Video::TAG_X264_PROFILE_HIGH444, 200000},
        {100, 41, 0, 41, 245760, 8192, 32768, "High", 0},
        {100, 62, 0, 62, 16711680, 139264, 696320, Video::TAG_X264_PROFILE_HIGH444, 3200000},
    };
    for (const auto& c : cases) {
        cp::SPS_decoded sps;
        sps.profile_idc = c.profile;
        sps.level_idc = c.level;
        sps.constraint_set3_flag = c.constraintSet3;
        // to_string takes the uint8_t values as integers, so the label reads "77@11" and not as
        // characters.
        const std::string row =
            std::to_string(c.profile) + "@" + std::to_string(c.level) + " " + c.profileName;
        EXPECT_EQ(sps.GetIndicatedLevel(), c.indicated) << row;
        EXPECT_EQ(sps.GetMaxMBPS(), c.maxMBPS) << row;
        EXPECT_EQ(sps.GetMaxFS(), c.maxFS) << row;
        EXPECT_EQ(sps.GetMaxDpbMbs(), c.maxDpbMbs) << row;
        EXPECT_EQ(sps.GetMaxBR(c.profileName), c.maxBR) << row;
    }
}

TEST(H264ParameterSets, ReorderWindow) {
    struct Case {
        const char* name;
        uint8_t profile, constraintSet3;
        uint32_t pocType;
        bool restriction;
        uint32_t maxNumReorderFrames;
        uint32_t window;
    };
    // Level 4.0 at 1920x1088 progressive: 32768 / 8160 macroblocks = 4 frames.
    const Case cases[] = {
        {"no restriction", 100, 0, 0, false, 0, 4},
        {"bitstream restriction", 100, 0, 0, true, 2, 2},
        {"restriction above the DPB", 100, 0, 0, true, 9, 4},
        {"poc type 2", 100, 0, 2, true, 2, 0},
        {"intra profile", 110, 1, 0, false, 0, 0},
        {"constraint_set3 on Main means nothing", 77, 1, 0, false, 0, 4},
    };
    // The window is the stated reorder depth, limited by the DPB: 2 stays 2, 9 becomes 4, and with
    // nothing stated it is the full 4. It is 0 for poc type 2, where output follows decoding
    // order, and for profile 110 with constraint_set3, which has intra pictures only.
    for (const auto& c : cases) {
        cp::SPS_decoded sps;
        sps.profile_idc = c.profile;
        sps.level_idc = 40;
        sps.constraint_set3_flag = c.constraintSet3;
        sps.pic_order_cnt_type = c.pocType;
        sps.pic_width_in_mbs_minus1 = 119;
        sps.pic_height_in_map_units_minus1 = 67;
        sps.frame_mbs_only_flag = 1;
        // The restriction is part of the VUI, so both flags go together; the row without a
        // restriction has no VUI at all.
        sps.vui_parameters_present_flag = c.restriction;
        sps.vui.bitstream_restriction_flag = c.restriction;
        sps.vui.max_num_reorder_frames = c.maxNumReorderFrames;
        EXPECT_EQ(sps.ComputeReorderWindow(), c.window) << c.name;
    }

    // A macroblock count that wraps 32 bits (or to 0) is refused instead of dividing by it.
    cp::SPS_decoded huge;
    huge.level_idc = 40;
    // Adding 1 wraps the width to 0 macroblocks, which would be the divisor of the DPB size.
    huge.pic_width_in_mbs_minus1 = 0xFFFFFFFF;
    EXPECT_THROW(huge.ComputeReorderWindow(), Quilex::Exception);
    // Here each dimension fits, 65536 macroblocks, but their product is 2^32 and wraps to 0.
    huge.pic_width_in_mbs_minus1 = 0xFFFF;
    huge.pic_height_in_map_units_minus1 = 0xFFFF;
    EXPECT_THROW(huge.ComputeReorderWindow(), Quilex::Exception);
}

// Checks the VUI values that WriteSps writes as constants. A change of those constants must be
// repeated here.
TEST(H264ParameterSets, VuiAndHrd) {
    SpsSyntax syntax;
    syntax.profile = 77;
    syntax.vui = true;
    // Three CPB entries, since the field is one less than the count.
    syntax.nalHrdCpbCntMinus1 = 2;
    syntax.maxNumReorderFrames = 1;
    const cp::SPS_decoded sps = Decode(h264test::AnnexB({WriteSps(syntax)}));
    EXPECT_EQ(sps.vui.aspect_ratio_idc, 255);
    EXPECT_EQ(sps.vui.sar_width, 4);
    EXPECT_EQ(sps.vui.sar_height, 3);
    EXPECT_EQ(sps.vui.video_format, 5);
    EXPECT_EQ(sps.vui.matrix_coefficients, 1);
    EXPECT_EQ(sps.vui.num_units_in_tick, 1001u);
    EXPECT_EQ(sps.vui.time_scale, 60000u);
    ASSERT_EQ(sps.vui.nal_hrd_parameters_present_flag, 1);
    EXPECT_EQ(sps.vui.nal_hrd.bit_rate_value_minus1, (std::vector<uint32_t>{1000, 1001, 1002}));
    EXPECT_EQ(sps.vui.nal_hrd.cpb_size_value_minus1, (std::vector<uint32_t>{2000, 2001, 2002}));
    EXPECT_EQ(sps.vui.nal_hrd.cbr_flag, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(sps.vui.nal_hrd.time_offset_length, 24);
    EXPECT_EQ(sps.vui.max_num_reorder_frames, 1u);
    EXPECT_EQ(sps.vui.max_dec_frame_buffering, 4u);
    // The stream states a depth of 1, which is below the 4 frames that level 4.0 allows at this
    // size, so the stated value wins.
    EXPECT_EQ(sps.ComputeReorderWindow(), 1u);
}

TEST(H264ParameterSets, CountsAreBoundedBeforeTheySizeAnything) {
    struct Case {
        const char* name;
        Bytes unit;
        bool accepted;
    };
    // Each row starts from Main profile, which has no chroma syntax, and changes only the count it
    // is about.
    auto sps = [](auto change) {
        SpsSyntax s;
        s.profile = 77;
        change(s);
        return WriteSps(s);
    };
    // The counts sit on both sides of a limit: 255 offsets, 32 CPBs, 8 slice groups and a map of
    // 139264 units, the MaxFS of level 6.2. The fields hold one less than the count, except for
    // the poc cycle, so 139263 is the last accepted map size.
    const Case cases[] = {
        {"255 offsets in the poc cycle", sps([](SpsSyntax& s) {
             s.pocType = 1;
             s.pocCycle = 255;
         }),
         true},
        {"256 offsets in the poc cycle", sps([](SpsSyntax& s) {
             s.pocType = 1;
             s.pocCycle = 256;
         }),
         false},
        {"32 CPBs", sps([](SpsSyntax& s) {
             s.vui = true;
             s.nalHrdCpbCntMinus1 = 31;
         }),
         true},
        {"33 CPBs", sps([](SpsSyntax& s) {
             s.vui = true;
             s.nalHrdCpbCntMinus1 = 32;
         }),
         false},
        {"8 slice groups", WritePps({7, 0, 0}), true},
        {"9 slice groups", WritePps({8, 0, 0}), false},
        {"slice group map of MaxFS units", WritePps({1, 6, 139263}), true},
        {"slice group map beyond MaxFS", WritePps({1, 6, 139264}), false},
    };
    for (const auto& c : cases) {
        const Bytes data = h264test::AnnexB({c.unit});
        const auto e = test::Raised([&] {
            if (c.unit[0] == 0x67) {
                cp::SPS_decoded out;
                cp::DecodeSPS(data.data(), data.size(), out);
                // The vector must hold exactly the announced number of offsets; both are 0 in the
                // rows that do not use poc type 1.
                EXPECT_EQ(out.offset_for_ref_frame.size(),
                          out.num_ref_frames_in_pic_order_cnt_cycle);
            } else {
                cp::PPS_decoded out;
                cp::DecodePPS(data.data(), data.size(), out);
                EXPECT_EQ(out.pic_init_qp_minus26, -3) << c.name;
            }
        });
        // Requires an exception for refused rows and none for accepted ones, and prints its text
        // if the outcome is the wrong way round.
        EXPECT_EQ(!e, c.accepted) << c.name << ": " << (e ? Quilex::Core::GetDescription(*e) : "");
        if (e) {
            // The wording matters: running out of data would also throw, but only the bound check
            // says "out of range".
            EXPECT_NE(Quilex::Core::GetDescription(*e).find("out of range"), std::string::npos)
                << c.name;
        }
    }

    // A count that claims more slice_group_id bits than are left fails before allocating.
    Bytes lying = WritePps({7, 6, 100});
    // The unit claims 101 ids of 3 bits, 303 bits in all, but only 11 bytes or 88 bits remain
    // after the header byte. The count itself is within MaxFS, so the bound check passes and the
    // comparison with the remaining data has to catch it.
    lying.resize(12);
    const Bytes framed = h264test::AnnexB({lying});
    cp::PPS_decoded pps;
    EXPECT_THROW(cp::DecodePPS(framed.data(), framed.size(), pps), Quilex::Core::IOException);
}

// Every field is refused just past its legal range, as it is read, and its largest legal
// value is taken; no value is kept modulo the width of the field it is stored in.
TEST(H264ParameterSets, FieldsAreRangeCheckedAsTheyAreRead) {
    struct Case {
        const char* name;
        Bytes unit;
        const char* refusedField;  // nullptr: accepted
    };
    // High profile, so that the chroma format and bit depth fields are really written and can be
    // tested.
    auto sps = [](auto change) {
        SpsSyntax s;
        s.profile = 100;
        change(s);
        return WriteSps(s);
    };
    auto pps = [](auto change) {
        PpsSyntax s;
        change(s);
        return WritePps(s);
    };
    // 1920x1088 4:2:0 crops in pairs of samples; 2^31 pairs wrapped to no crop in 32 bits.
    const uint32_t wrappingCrop = 0x80000000;
    // Rows come mostly in pairs, the last legal value and the first illegal one. 259 is 256 + 3
    // and would look like a legal 3 if stored in a byte before the check. A coded width of
    // 134217727 macroblocks is 2^31 - 16 samples, and one more reaches 2^31. A PPS is read without
    // its SPS, so the initial QP may go down to -(26 + 6 * 6) = -62, the limit for 14-bit samples.
    const Case cases[] = {
        {"sps id 31", sps([](SpsSyntax& s) { s.id = 31; }), nullptr},
        {"sps id 32", sps([](SpsSyntax& s) { s.id = 32; }), "seq_parameter_set_id"},
        {"chroma_format_idc 3", sps([](SpsSyntax& s) {
             s.profile = 244;
             s.chroma = 3;
         }),
         nullptr},
        {"chroma_format_idc 4", sps([](SpsSyntax& s) { s.chroma = 4; }), "chroma_format_idc"},
        {"chroma_format_idc 259, 3 in a byte", sps([](SpsSyntax& s) { s.chroma = 259; }),
         "chroma_format_idc"},
        {"14-bit samples", sps([](SpsSyntax& s) { s.bitDepthLuma = s.bitDepthChroma = 6; }),
         nullptr},
        {"15-bit luma", sps([](SpsSyntax& s) { s.bitDepthLuma = 7; }), "bit_depth_luma_minus8"},
        {"15-bit chroma", sps([](SpsSyntax& s) { s.bitDepthChroma = 7; }),
         "bit_depth_chroma_minus8"},
        {"log2_max_frame_num_minus4 12", sps([](SpsSyntax& s) { s.log2MaxFrameNumMinus4 = 12; }),
         nullptr},
        {"log2_max_frame_num_minus4 13", sps([](SpsSyntax& s) { s.log2MaxFrameNumMinus4 = 13; }),
         "log2_max_frame_num_minus4"},
        {"poc type 2", sps([](SpsSyntax& s) { s.pocType = 2; }), nullptr},
        {"poc type 3", sps([](SpsSyntax& s) { s.pocType = 3; }), "pic_order_cnt_type"},
        {"poc lsb of 16 bits", sps([](SpsSyntax& s) { s.log2MaxPocLsbMinus4 = 12; }), nullptr},
        {"poc lsb of 17 bits", sps([](SpsSyntax& s) { s.log2MaxPocLsbMinus4 = 13; }),
         "log2_max_pic_order_cnt_lsb_minus4"},
        {"16 reference frames", sps([](SpsSyntax& s) { s.maxNumRefFrames = 16; }), nullptr},
        {"17 reference frames", sps([](SpsSyntax& s) { s.maxNumRefFrames = 17; }),
         "max_num_ref_frames"},
        {"coded width 2^31 - 16", sps([](SpsSyntax& s) { s.widthMinus1 = 134217726; }), nullptr},
        {"coded width 2^31", sps([](SpsSyntax& s) { s.widthMinus1 = 134217727; }), "picture size"},
        {"crop leaving 2 rows", sps([](SpsSyntax& s) {
             // 543 units of 2 rows remove 1086 of the 1088 rows, the most that leaves a picture.
             s.crop = {{0, 0, 0, 543}};
         }),
         nullptr},
        {"crop leaving no rows", sps([](SpsSyntax& s) {
             // 544 units remove all 1088 rows. DecodeSPS refuses this, whereas GetVisibleSize on a
             // hand-made record falls back to the coded size.
             s.crop = {{0, 0, 0, 544}};
         }),
         "cropping"},
        {"crop wrapping 32 bits", sps([&](SpsSyntax& s) {
             s.crop = {{wrappingCrop, 0, 0, 0}};
         }),
         "cropping"},
        {"crop pair wrapping 32 bits", sps([&](SpsSyntax& s) {
             // Each offset fits 32 bits, but their sum is exactly 2^32 and would wrap to 0, which
             // looks like no crop.
             s.crop = {{wrappingCrop - 1, wrappingCrop + 1, 0, 0}};
         }),
         "cropping"},
        {"reorder and DPB of 16 frames", sps([](SpsSyntax& s) {
             s.vui = true;
             s.maxNumReorderFrames = 16;
             s.maxDecFrameBuffering = 16;
         }),
         nullptr},
        {"reorder of 17 frames", sps([](SpsSyntax& s) {
             s.vui = true;
             s.maxNumReorderFrames = 17;
         }),
         "max_num_reorder_frames"},
        {"DPB of 17 frames", sps([](SpsSyntax& s) {
             s.vui = true;
             s.maxNumReorderFrames = 1;
             s.maxDecFrameBuffering = 17;
         }),
         "max_dec_frame_buffering"},
        {"motion vectors of 2^17", sps([](SpsSyntax& s) {
             s.vui = true;
             s.maxNumReorderFrames = 1;
             // The writer uses this value for both directions. The horizontal one comes first in
             // the stream, so it is the one the error must name.
             s.log2MaxMvLength = 17;
         }),
         "log2_max_mv_length_horizontal"},
        {"pps id 255", pps([](PpsSyntax& s) { s.id = 255; }), nullptr},
        {"pps id 256", pps([](PpsSyntax& s) { s.id = 256; }), "pic_parameter_set_id"},
        {"pps of sps 31", pps([](PpsSyntax& s) { s.spsId = 31; }), nullptr},
        {"pps of sps 32", pps([](PpsSyntax& s) { s.spsId = 32; }), "seq_parameter_set_id"},
        {"32 references", pps([](PpsSyntax& s) { s.refIdxL0Minus1 = 31; }), nullptr},
        {"33 references", pps([](PpsSyntax& s) { s.refIdxL0Minus1 = 32; }),
         "num_ref_idx_l0_default_active_minus1"},
        {"qp -62 for 14 bits", pps([](PpsSyntax& s) { s.initQpMinus26 = -62; }), nullptr},
        {"qp -63", pps([](PpsSyntax& s) { s.initQpMinus26 = -63; }), "pic_init_qp_minus26"},
        {"qp 52", pps([](PpsSyntax& s) { s.initQpMinus26 = 26; }), "pic_init_qp_minus26"},
        {"chroma qp offset -12", pps([](PpsSyntax& s) { s.chromaQpIndexOffset = -12; }), nullptr},
        {"chroma qp offset 13", pps([](PpsSyntax& s) { s.chromaQpIndexOffset = 13; }),
         "chroma_qp_index_offset"},
    };
    // Only Quilex::Exception is caught: a refusal of another type fails the test.
    for (const auto& c : cases) {
        const Bytes data = h264test::AnnexB({c.unit});
        const auto e = test::Raised([&] {
            if (c.unit[0] == 0x67) {
                cp::SPS_decoded out;
                cp::DecodeSPS(data.data(), data.size(), out);
                // The fields after the one at its limit are still where they should be.
                EXPECT_EQ(out.direct_8x8_inference_flag, 1) << c.name;
            } else {
                cp::PPS_decoded out;
                cp::DecodePPS(data.data(), data.size(), out);
                EXPECT_EQ(out.deblocking_filter_control_present_flag, 1) << c.name;
            }
        });
        // A null refusedField means the unit must decode; otherwise the refusal has to be about
        // that field.
        h264test::ExpectRangeVerdict(e, c.name, c.refusedField);
    }

    // The largest crop that leaves a picture gives the size it leaves.
    SpsSyntax tall;
    // Also covers the step after acceptance: 1088 - 2 * 543 leaves 2 rows.
    tall.crop = {{0, 0, 0, 543}};
    EXPECT_EQ(Decode(h264test::AnnexB({WriteSps(tall)})).GetVisibleSize(),
              std::make_pair(1920u, 2u));
    // A hand-made record whose crop wraps 32 bits is still taken for no crop, and one
    // whose coded size does not fit 32 bits is refused rather than reported wrapped.
    cp::SPS_decoded record;
    record.pic_width_in_mbs_minus1 = 119;
    record.pic_height_in_map_units_minus1 = 67;
    record.frame_mbs_only_flag = 1;
    record.chroma_format_idc = 1;
    record.frame_cropping_flag = 1;
    record.frame_crop_left_offset = wrappingCrop;
    EXPECT_EQ(record.GetVisibleSize(), std::make_pair(1920u, 1088u));
    // Stored in 32 bits, the width would come out as 16 samples, a believable size that is wrong.
    // The crop set above stays in the record.
    record.pic_width_in_mbs_minus1 = 0x10000000;  // 2^32 + 16 samples
    EXPECT_THROW(record.GetVisibleSize(), Quilex::Exception);
}

TEST(H264ParameterSets, PictureParameterSets) {
    struct Case {
        PpsSyntax syntax;
        size_t runLengths, rectangles, groupIds;
        uint32_t changeRate;
    };
    // Each row starts with slice groups minus one, map type and map size minus one. Four groups
    // give 4 run lengths for type 0 but 3 rectangles for type 2, and a map size field of 98 gives
    // 99 ids. The zeros matter too: a map type must leave the containers of the other types empty.
    const Case cases[] = {
        {{0, 0, 0}, 0, 0, 0, 0}, {{3, 0, 0}, 4, 0, 0, 0}, {{3, 1, 0}, 0, 0, 0, 0},
        {{3, 2, 0}, 0, 3, 0, 0}, {{3, 4, 0}, 0, 0, 0, 7}, {{2, 6, 98}, 0, 0, 99, 0},
        {{3, 9, 0}, 0, 0, 0, 0},  // unknown map types read no slice-group syntax
    };
    for (const auto& c : cases) {
        const Bytes unit = WritePps(c.syntax);
        // avcC and Annex B framings read alike.
        const Bytes avcc = h264test::Concat(
            {{1, 77, 0, 30, 0xFF, 0xE0, static_cast<uint8_t>(1)},
             {static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())},
             unit});
        // In the avcC record the low five bits of 0xE0 say there are no SPS, the next byte
        // announces one PPS, and its length follows as two big-endian bytes.
        for (const Bytes& data : {h264test::AnnexB({unit}), avcc}) {
            cp::PPS_decoded pps;
            cp::DecodePPS(data.data(), data.size(), pps);
            EXPECT_EQ(pps.pic_parameter_set_id, 3u);
            EXPECT_EQ(pps.entropy_coding_mode_flag, 1);
            EXPECT_EQ(pps.num_slice_groups_minus1, c.syntax.sliceGroupsMinus1);
            // With a single slice group no map type is in the stream, so the record must hold 0.
            EXPECT_EQ(pps.slice_group_map_type, c.syntax.sliceGroupsMinus1 ? c.syntax.mapType : 0);
            EXPECT_EQ(pps.run_length_minus1.size(), c.runLengths);
            EXPECT_EQ(pps.top_left.size(), c.rectangles);
            EXPECT_EQ(pps.bottom_right.size(), c.rectangles);
            EXPECT_EQ(pps.slice_group_id.size(), c.groupIds);
            EXPECT_EQ(pps.slice_group_change_rate_minus1, c.changeRate);
            EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1, 2u);
            EXPECT_EQ(pps.weighted_bipred_idc, 2);
            EXPECT_EQ(pps.pic_init_qp_minus26, -3);
            EXPECT_EQ(pps.chroma_qp_index_offset, -2);
            EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1);
        }
    }
    // slice_group_id takes Ceil(Log2(3)) = 2 bits each for three groups.
    const Bytes explicitMap = h264test::AnnexB({WritePps({2, 6, 98})});
    cp::PPS_decoded pps;
    cp::DecodePPS(explicitMap.data(), explicitMap.size(), pps);
    ASSERT_EQ(pps.slice_group_id.size(), 99u);
    // Ids were written as index modulo 3, so entry 4 is 1 and entry 5 is 2. Their second bit would
    // be lost or shifted if the width were not 2.
    EXPECT_EQ(pps.slice_group_id[4], 1u);
    EXPECT_EQ(pps.slice_group_id[5], 2u);
}

// Cuts each unit at every length. The decoder may throw or return, but if it returns, the record
// must be complete; a half-filled record must not pass as a success.
TEST(H264ParameterSets, TruncatedUnitsFailInTheReader) {
    SpsSyntax syntax;
    syntax.profile = 100;
    syntax.vui = true;
    syntax.nalHrdCpbCntMinus1 = 1;
    syntax.maxNumReorderFrames = 2;
    // 11, 9, 14, then nextScale 0: the rest of each list repeats 14.
    syntax.scaling =
        std::vector<std::optional<std::vector<int>>>(8, std::vector<int>{3, -2, 5, -14});
    const Bytes sps = WriteSps(syntax);
    // Four groups and 41 map units of 2 bits each, so many of the cuts fall inside the slice group
    // map.
    const Bytes pps = WritePps({3, 6, 40});
    const cp::SPS_decoded full = Decode(h264test::AnnexB({sps}));
    // Makes sure the uncut unit decodes up to its last list and last VUI field. Otherwise the
    // comparisons below would be made against a bad reference.
    ASSERT_EQ(full.ScalingList8x8[1][63], 14u);
    ASSERT_EQ(full.vui.max_dec_frame_buffering, 4u);
    for (size_t n = 1; n < sps.size(); ++n) {
        // Cut without a start code wrapper: the buffer ends where the unit is cut.
        const Bytes cut = h264test::AnnexB({Bytes(sps.begin(), sps.begin() + n)});
        cp::SPS_decoded out;
        // The returned exception is ignored on purpose. When DecodeSPS throws, the checks after it
        // are skipped, and that is an accepted outcome for a cut unit.
        test::Raised([&] {
            cp::DecodeSPS(cut.data(), cut.size(), out);
            // Only the trailing bits may be missing.
            EXPECT_TRUE(out.EqualTo(full)) << n;
            // The last VUI field written, compared on its own so that a cut just before it cannot
            // go unnoticed.
            EXPECT_EQ(out.vui.max_dec_frame_buffering, 4u) << n;
        });
    }
    for (size_t n = 1; n < pps.size(); ++n) {
        const Bytes cut = h264test::AnnexB({Bytes(pps.begin(), pps.begin() + n)});
        cp::PPS_decoded out;
        test::Raised([&] {
            cp::DecodePPS(cut.data(), cut.size(), out);
            EXPECT_EQ(out.redundant_pic_cnt_present_flag, 0) << n;
        });
    }
    // A unit of one byte (the header alone) is not taken for a parameter set at all.
    const Bytes headerOnly = h264test::AnnexB({{0x67}});
    cp::SPS_decoded out;
    // A marker value, to show afterwards that the failed call did not write to the record.
    out.profile_idc = 42;
    EXPECT_EQ(
        test::RaisedDescription([&] { cp::DecodeSPS(headerOnly.data(), headerOnly.size(), out); }),
        "Can't find nalu of type 7");
    EXPECT_EQ(out.profile_idc, 42) << "the record changed although nothing was found";
}

TEST(H264ParameterSets, AvcCRecordReading) {
    // Version 1, profile, compatibility and level bytes, then 0xFF whose low two bits give 4-byte
    // lengths, and 0xE1 for one SPS. The SPS length 4 is at offset 6, so its data starts at 8; the
    // PPS count is at 12, its length at 13 and its data at 15.
    const Bytes record{1,    0x64, 0,    0x1F, 0xFF, 0xE1, 0,    4,   0x67,
                       0x64, 0,    0x1F, 1,    0,    2,    0x68, 0xEE};
    cp::NaluList nalus;
    cp::FindAvccHeaderNalus(record.data(), record.size(), nalus);
    ASSERT_EQ(nalus.size(), 2u);
    // The list points into the caller's buffer and holds no copies, so the buffer must outlive it.
    EXPECT_EQ(nalus[0].first, record.data() + 8);
    EXPECT_EQ(nalus[0].second, 4u);
    EXPECT_EQ(nalus[1].first, record.data() + 15);
    EXPECT_EQ(nalus[1].second, 2u);
    EXPECT_TRUE(cp::IsAvcCHeader(record.data(), record.size()));
    EXPECT_EQ(cp::GetAvccNALULengthSize(record.data(), record.size()), 4u);
    // The low two bits of 0xFD are 1, meaning 2-byte lengths. Five bytes are enough for this
    // question; the record need not be complete.
    const Bytes twoByteLengths{1, 0x64, 0, 0x1F, 0xFD};
    EXPECT_EQ(cp::GetAvccNALULengthSize(twoByteLengths.data(), twoByteLengths.size()), 2u);
    const Bytes annexB{0, 0, 0, 1, 0x67};
    EXPECT_FALSE(cp::IsAvcCHeader(annexB.data(), annexB.size()));
    // 0 stands for data that is not avcC, and is a normal result, not an error.
    EXPECT_EQ(cp::GetAvccNALULengthSize(annexB.data(), annexB.size()), 0u);

    struct Bad {
        const char* name;
        Bytes data;
        const char* error;
    };
    // Seven bytes is the least a record can have: six fixed ones and the PPS count. The other rows
    // break a length or a count. For instance 0xFF announces 31 SPS, but the four zero bytes
    // behind it hold only two empty ones.
    const Bad bad[] = {
        {"six bytes", {1, 0x64, 0, 0x1F, 0xFF, 0xE0}, "avcC header is too small"},
        {"version 2", {2, 0x64, 0, 0x1F, 0xFF, 0xE0, 0}, "Unknown avcC version"},
        {"SPS longer than the record",
         {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 9, 0x67, 0x64},
         "avcC header has wrong structure"},
        {"SPS length cut", {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0}, "avcC header has wrong structure"},
        {"no PPS count",
         {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 1, 0x67},
         "avcC header has wrong structure"},
        {"more PPS than stored",
         {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 1, 0x67, 2, 0, 1, 0x68},
         "avcC header has wrong structure"},
        {"31 SPS in a short record",
         {1, 0x64, 0, 0x1F, 0xFF, 0xFF, 0, 0, 0, 0},
         "avcC header has wrong structure"},
    };
    for (const auto& b : bad) {
        cp::NaluList units;
        EXPECT_EQ(test::RaisedDescription(
                      [&] { cp::FindAvccHeaderNalus(b.data.data(), b.data.size(), units); }),
                  b.error)
            << b.name;
        // The list stays empty even where units were found before the error, as in the row that
        // stores one SPS and one of its two PPS. A caller never sees a partial list.
        EXPECT_TRUE(units.empty()) << b.name;
    }

    // The first byte decides the type, so size 0 is refused, and the length size sits in the fifth
    // byte, so 4 bytes are too few.
    EXPECT_EQ(test::RaisedDescription([&] { cp::IsAvcCHeader(record.data(), 0); }),
              "Not enougth data to determine h264 header type");
    EXPECT_EQ(test::RaisedDescription([&] { cp::GetAvccNALULengthSize(record.data(), 4); }),
              "Not enougth data to determine h264 NALU length size");
    cp::PPS_decoded pps;
    const Bytes spsOnly = h264test::AnnexB({WriteSps({})});
    EXPECT_EQ(test::RaisedDescription([&] { cp::DecodePPS(spsOnly.data(), spsOnly.size(), pps); }),
              "Can't find nalu of type 8");
}

// Real libx264 output: what DecodeSPS finds must match what FFmpeg reports.
TEST(H264ParameterSets, RealStreamsAgreeWithFFprobe) {
    struct Case {
        const char* file;
        bool monochrome;  // FFmpeg reports 4:0:0 as 4:2:0
    };
    const Case cases[] = {
        {"h264_baseline_320x240.mp4", false},     {"h264_main_718x480.mp4", false},
        {"h264_high_1920x1080.mp4", false},       {"h264_high_1366x768.h264", false},
        {"h264_high10_718x480.h264", false},      {"h264_high422_1366x768.mp4", false},
        {"h264_high444_cqm_352x288.mp4", false},  {"h264_high_cqm_352x288.h264", false},
        {"h264_interlaced_1920x1080.mp4", false}, {"h264_interlaced_718x480.h264", false},
        {"h264_gray_351x203.mp4", true},          {"h264_bframes_320x240.mp4", false},
    };
    // ffprobe's profile names for profile_idc (and constraint_set1 on Baseline).
    const std::map<std::string, uint8_t> profiles{{"Constrained Baseline", 66},
                                                  {"Baseline", 66},
                                                  {"Main", 77},
                                                  {"High", 100},
                                                  {"High 10", 110},
                                                  {"High 4:2:2", 122},
                                                  {"High 4:4:4 Predictive", 244}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // An empty path means the file is not available; the row is skipped and the others still
        // run.
        const std::string path = test::GeneratedMedia(c.file);
        if (path.empty()) {
            continue;
        }
        // An MP4 keeps its parameter sets in avcC extradata, while a raw .h264 file is Annex B and
        // is read whole, with DecodeSPS searching it for the unit it needs.
        const bool isMp4 = path.ends_with(".mp4");
        const Bytes extradata =
            isMp4 ? h264test::VideoFile(path).Extradata() : test::ReadFileBytes(path);
        ASSERT_FALSE(extradata.empty());
        EXPECT_EQ(cp::IsAvcCHeader(extradata.data(), extradata.size()), isMp4);

        cp::SPS_decoded sps;
        cp::DecodeSPS(extradata.data(), extradata.size(), sps);
        cp::PPS_decoded pps;
        cp::DecodePPS(extradata.data(), extradata.size(), pps);
        // Width, height and level default to 0 and has_b_frames to -1 when the probe lacks them,
        // so a missing value fails the comparison instead of being passed over.
        const auto probe = h264test::ProbeVideo(path);
        const auto [width, height] = sps.GetVisibleSize();
        EXPECT_EQ(width, probe.value("width", 0u));
        EXPECT_EQ(height, probe.value("height", 0u));
        const std::string profile = probe.value("profile", "");
        // Stops on a name that is not in the map, since at() would throw on it.
        ASSERT_TRUE(profiles.count(profile)) << profile;
        EXPECT_EQ(sps.profile_idc, profiles.at(profile));
        // The flag must be 1 for Constrained Baseline. For other profiles it is compared with
        // itself, which puts no demand on it.
        EXPECT_EQ(sps.constraint_set1_flag,
                  profile == "Constrained Baseline" ? 1 : sps.constraint_set1_flag);
        EXPECT_EQ(sps.level_idc, probe.value("level", 0));
        EXPECT_EQ(pps.seq_parameter_set_id, sps.seq_parameter_set_id);

        const std::string pixFmt = probe.value("pix_fmt", "");
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(av_get_pix_fmt(pixFmt.c_str()));
        ASSERT_NE(desc, nullptr) << pixFmt;
        // The descriptor gives the chroma shifts: no horizontal shift is 4:4:4 (3), horizontal
        // only is 4:2:2 (2), both is 4:2:0 (1). Monochrome has to come from the table, because the
        // probe cannot tell it from 4:2:0.
        const int chroma = c.monochrome               ? 0
                           : desc->log2_chroma_w == 0 ? 3
                           : desc->log2_chroma_h == 0 ? 2
                                                      : 1;
        EXPECT_EQ(sps.chroma_format_idc, chroma) << pixFmt;
        // Component 0 is luma, and the SPS stores its depth less 8, so 10-bit video has 2 there.
        EXPECT_EQ(sps.bit_depth_luma_minus8 + 8, desc->comp[0].depth) << pixFmt;
        const bool interlaced = probe.value("field_order", "progressive") != "progressive";
        // Interlaced x264 streams allow field macroblocks and so clear this flag; it also changes
        // how the height is computed.
        EXPECT_EQ(sps.frame_mbs_only_flag, interlaced ? 0 : 1);

        // The same parameter sets in the other framing decode to the same record.
        const Bytes other =
            isMp4
                ? h264test::PayloadBlob(cp::H264_Extradata_Mp4toAnnexB(h264test::Blob(extradata)))
                : h264test::PayloadBlob(cp::H264_Extradata_AnnexBtoMp4(h264test::Blob(extradata)));
        cp::SPS_decoded again;
        cp::DecodeSPS(other.data(), other.size(), again);
        EXPECT_TRUE(again.EqualTo(sps));
        // These fields are compared one by one as well, so the check does not depend on what
        // EqualTo takes into account.
        EXPECT_EQ(again.chroma_format_idc, sps.chroma_format_idc);
        EXPECT_EQ(again.bit_depth_luma_minus8, sps.bit_depth_luma_minus8);
        EXPECT_EQ(again.vui.max_num_reorder_frames, sps.vui.max_num_reorder_frames);
        EXPECT_EQ(again.ScalingList4x4, sps.ScalingList4x4);
        EXPECT_EQ(again.ComputeReorderWindow(), sps.ComputeReorderWindow());
        // x264 states the reorder depth in its VUI; it must agree with what FFmpeg saw.
        EXPECT_EQ(sps.ComputeReorderWindow(),
                  static_cast<uint32_t>(probe.value("has_b_frames", -1)));
    }
}
