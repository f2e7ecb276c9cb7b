// HEVC NAL unit types and VPS/SPS decoding on hand-built parameter sets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Host/Core/Exception.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using Bytes = std::vector<uint8_t>;

using test::RaisedDescription;

namespace {

// Builds a NAL unit payload bit by bit, in the order of the syntax tables.
class Bits {
public:
    // Bits go in from the highest of the n down, and higher bits of value are dropped. With n of 0
    // nothing is added, which ue() needs for the value 0. Returning the object lets calls chain in
    // field order.
    Bits& u(uint64_t value, unsigned n) {
        for (unsigned i = n; i > 0; --i) {
            m_bits.push_back(((value >> (i - 1)) & 1) ? '1' : '0');
        }
        return *this;
    }
    Bits& ue(uint32_t value) {  // Exp-Golomb ue(v)
        // Adding one in 64 bits keeps 0xFFFFFFFF from wrapping to 0.
        const uint64_t x = static_cast<uint64_t>(value) + 1;
        unsigned length = 0;
        // Afterwards length is the index of the highest set bit of x, which is also the number of
        // leading zeros. For 4, x is 101 in binary, length is 2, and the code is 00101; for 0 it
        // is a single 1.
        while ((x >> (length + 1)) != 0) {
            ++length;
        }
        return u(0, length).u(x, length + 1);
    }
    // Counts the bits put in so far, including the NAL header but not the stop bit, padding or
    // emulation bytes that AnnexB() adds to its own copy.
    size_t size() const { return m_bits.size(); }
    // The RBSP with its trailing bits, emulation prevention applied, behind 00 00 00 01.
    Bytes AnnexB() const {
        std::string bits = m_bits + "1";
        // The outer % 8 keeps an already aligned string from gaining a whole zero byte. For 14
        // bits, stop bit included, it adds 2 zeros.
        bits.append((8 - bits.size() % 8) % 8, '0');
        Bytes out = {0, 0, 0, 1};
        unsigned zeros = 0;
        for (size_t i = 0; i < bits.size(); i += 8) {
            const auto byte = static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2));
            // A byte of 0 to 3 after two zeros could be read as a start code or an escape, so 03
            // goes in first: 00 00 00 becomes 00 00 03 00. The zero count restarts there, because
            // the inserted byte breaks the run.
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    // One character, '0' or '1', per bit, so that AnnexB() can cut it into groups of eight and
    // parse each in base 2.
    std::string m_bits;
};

// profile_tier_level(1, maxSubLayersMinus1) of a Main profile stream at level 3.1 without
// sub-layer profile or level data.
void PutPTL(Bits& b, unsigned maxSubLayersMinus1) {
    b.u(0, 2).u(0, 1).u(1, 5);   // general_profile_space, tier, profile_idc Main
    b.u(0x60000000, 32);         // general_profile_compatibility_flags 1 and 2
    b.u(0x900000000000ull, 48);  // progressive_source, frame_only_constraint
    b.u(93, 8);                  // general_level_idc
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        b.u(0, 1).u(0, 1);  // sub_layer_profile_present_flag, sub_layer_level_present_flag
    }
    // Once there is a sub-layer, the two flags are padded to eight pairs. With 2 that is 4 flag
    // bits and 12 zero bits, always 16 together; without sub-layers neither part is present.
    if (maxSubLayersMinus1 > 0) {
        b.u(0, 2 * (8 - maxSubLayersMinus1));
    }
}

struct SpsFields {
    unsigned maxSubLayersMinus1 = 0;
    uint32_t id = 0;
    uint32_t chroma = 1;
    uint32_t width = 1920, height = 1088;
    bool window = true;
    uint32_t left = 0, right = 0, top = 0, bottom = 4;
    unsigned bitDepthMinus8 = 0;
    uint32_t bitDepthChromaMinus8 = 0;
    uint32_t log2PocLsbMinus4 = 4;
    bool orderingInfoPresent = true;
    std::vector<uint32_t> reorder = {2};  // per coded sub-layer
};

// seq_parameter_set_rbsp() up to the sub-layer ordering info; `end` gets its bit count.
Bytes MakeSps(const SpsFields& f, size_t* end = nullptr) {
    Bits b;
    b.u(0x4201, 16);  // nal_unit_header: type 33
    b.u(0, 4).u(f.maxSubLayersMinus1, 3).u(1, 1);
    PutPTL(b, f.maxSubLayersMinus1 & 7);
    b.ue(f.id).ue(f.chroma);
    if (f.chroma == 3) {
        b.u(0, 1);  // separate_colour_plane_flag
    }
    b.ue(f.width).ue(f.height).u(f.window ? 1 : 0, 1);
    if (f.window) {
        b.ue(f.left).ue(f.right).ue(f.top).ue(f.bottom);
    }
    b.ue(f.bitDepthMinus8).ue(f.bitDepthMinus8 + f.bitDepthChromaMinus8).ue(f.log2PocLsbMinus4);
    b.u(f.orderingInfoPresent ? 1 : 0, 1);
    for (uint32_t reorder : f.reorder) {
        b.ue(reorder + 1).ue(reorder).ue(0);
    }
    if (end) {
        *end = b.size();
    }
    b.u(0, 1).u(0, 1);  // long_term_ref_pics_present_flag... (never read)
    return b.AnnexB();
}

Bytes MakeVps(unsigned maxSubLayersMinus1, unsigned nesting, const std::vector<uint32_t>& reorder,
              bool present, uint32_t numLayerSetsMinus1 = 0) {
    Bits b;
    b.u(0x4001, 16);  // nal_unit_header: type 32
    b.u(0, 4).u(3, 2).u(0, 6).u(maxSubLayersMinus1, 3).u(nesting, 1).u(0xFFFF, 16);
    PutPTL(b, maxSubLayersMinus1 & 7);
    b.u(present ? 1 : 0, 1);
    for (uint32_t r : reorder) {
        b.ue(r + 1).ue(r).ue(0);
    }
    b.u(0, 6).ue(numLayerSetsMinus1);  // vps_max_layer_id, vps_num_layer_sets_minus1
    b.u(0, 1);                         // vps_timing_info_present_flag
    return b.AnnexB();
}

}  // namespace

TEST(HEVCParameterSets, NalUnitTypes) {
    struct Case {
        Bytes unit;
        cp::HEVC_NALU_Types type;
        bool vcl;
    };
    // The type is the six bits below the top bit of the first byte: 0x26 gives 19. Reserved values
    // such as 10, 22 and 41 become INVALID and do not count as VCL, and so does a lone 0x26,
    // because a header takes two bytes.
    const std::vector<Case> cases = {
        {{0x40, 0x01}, cp::HEVC_NALU_VPS, false},
        {{0x42, 0x01}, cp::HEVC_NALU_SPS, false},
        {{0x4E, 0x01}, cp::HEVC_NALU_SEI_PREFIX, false},
        {{0x50, 0x01}, cp::HEVC_NALU_SEI_SUFFIX, false},
        {{0x02, 0x01}, cp::HEVC_NALU_TRAIL_R, true},
        {{0x12, 0x01}, cp::HEVC_NALU_RASL_R, true},
        {{0x14, 0x01}, cp::HEVC_NALU_INVALID, false},
        {{0x1E, 0x01}, cp::HEVC_NALU_INVALID, false},
        {{0x20, 0x01}, cp::HEVC_NALU_BLA_W_LP, true},
        {{0x26, 0x01}, cp::HEVC_NALU_IDR_W_RADL, true},
        {{0x2A, 0x01}, cp::HEVC_NALU_CRA, true},
        {{0x2C, 0x01}, cp::HEVC_NALU_INVALID, false},
        {{0x2E, 0x01}, cp::HEVC_NALU_INVALID, false},
        {{0x3E, 0x01}, cp::HEVC_NALU_INVALID, false},
        {{0x52, 0x01}, cp::HEVC_NALU_INVALID, false},
        {{0x7E, 0x01}, cp::HEVC_NALU_INVALID, false},
        {{0x26}, cp::HEVC_NALU_INVALID, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp::GetHEVCType(c.unit.data(), c.unit.size()), c.type) << int(c.unit[0]);
        EXPECT_EQ(cp::IsVclNalu({c.unit.data(), c.unit.size()}), c.vcl) << int(c.unit[0]);
    }
    // A null pointer is refused even when the size claims a full header.
    EXPECT_EQ(cp::GetHEVCType(nullptr, 2), cp::HEVC_NALU_INVALID);
    EXPECT_FALSE(cp::IsVclNalu({nullptr, 2}));
}

TEST(HEVCParameterSets, VisibleSizeFollowsChromaSubsampling) {
    struct Case {
        uint8_t chroma;
        uint32_t width, height, left, right, top, bottom;
        uint32_t visibleWidth, visibleHeight;
    };
    const std::vector<Case> cases = {
        {1, 1920, 1088, 0, 0, 0, 4, 1920, 1080},  // 4:2:0: offsets count 2 luma samples
        {2, 1920, 1088, 0, 0, 0, 4, 1920, 1084},  // 4:2:2: 2 across, 1 down
        {3, 1920, 1088, 8, 0, 0, 0, 1912, 1088},  // 4:4:4: 1 each way
        {0, 100, 64, 0, 4, 0, 6, 96, 58},         // monochrome: 1 each way
        {1, 104, 64, 1, 1, 1, 1, 100, 60},
    };
    // The fields are set directly, with no bitstream involved. In the last row each side's offset
    // of 1 stands for 2 luma samples, so 104 - 2 * (1 + 1) = 100 and 64 - 2 * (1 + 1) = 60.
    for (const Case& c : cases) {
        cp::HEVC_SPS sps;
        sps.chroma_format_idc = c.chroma;
        sps.pic_width_in_luma_samples = c.width;
        sps.pic_height_in_luma_samples = c.height;
        sps.conf_win_left_offset = c.left;
        sps.conf_win_right_offset = c.right;
        sps.conf_win_top_offset = c.top;
        sps.conf_win_bottom_offset = c.bottom;
        EXPECT_EQ(sps.GetVisibleSize(), std::make_pair(c.visibleWidth, c.visibleHeight))
            << int(c.chroma);
    }
}

TEST(HEVCParameterSets, DecodesSps) {
    SpsFields fields;
    fields.chroma = 2;
    fields.bitDepthMinus8 = 2;
    // Cut to 16 bits this would become 0, so the width check below would catch a narrower field.
    fields.width = 0x10000;  // wider than 16 bits: kept in 32
    const Bytes sps = MakeSps(fields);
    cp::HEVC_SPS decoded;
    cp::HEVCDecodeSPS(sps.data(), sps.size(), decoded);
    EXPECT_EQ(decoded.ptl.general_profile_idc, 1);
    EXPECT_EQ(decoded.ptl.general_level_idc, 93);
    EXPECT_EQ(decoded.ptl.general_profile_compatibility_flags,
              (std::array<uint8_t, 4>{0x60, 0, 0, 0}));
    EXPECT_EQ(decoded.ptl.general_constraint_indicator_flags,
              (std::array<uint8_t, 6>{0x90, 0, 0, 0, 0, 0}));
    EXPECT_EQ(decoded.chroma_format_idc, 2);
    EXPECT_EQ(decoded.pic_width_in_luma_samples, 0x10000u);
    EXPECT_EQ(decoded.conf_win_bottom_offset, 4u);
    EXPECT_EQ(decoded.bit_depth_luma_minus8, 2);
    EXPECT_EQ(decoded.bit_depth_chroma_minus8, 2);
    EXPECT_EQ(decoded.log2_max_pic_order_cnt_lsb_minus4, 4);
    EXPECT_EQ(decoded.sps_max_dec_pic_buffering_minus1[0], 3);
    EXPECT_EQ(decoded.ComputeReorderWindow(), 2u);
    EXPECT_EQ(decoded.GetVisibleSize(), std::make_pair(0x10000u, 1084u));

    // The first SPS counts, wherever it is.
    Bytes two = {0, 0, 1, 0x4E, 0x01, 0x05, 0x01, 0x80};
    two.insert(two.end(), sps.begin(), sps.end());
    SpsFields other;
    // A width that differs from the first SPS makes it visible if the later one were picked.
    other.width = 640;
    const Bytes second = MakeSps(other);
    two.insert(two.end(), second.begin(), second.end());
    cp::HEVCDecodeSPS(two.data(), two.size(), decoded);
    EXPECT_EQ(decoded.pic_width_in_luma_samples, 0x10000u);
}

TEST(HEVCParameterSets, OrderingInfoOfTheHighestSubLayerAppliesToAll) {
    SpsFields fields;
    fields.maxSubLayersMinus1 = 2;
    fields.orderingInfoPresent = false;
    fields.reorder = {20};  // only entry 2 is coded
    const Bytes sps = MakeSps(fields);
    cp::HEVC_SPS decoded;
    cp::HEVCDecodeSPS(sps.data(), sps.size(), decoded);
    EXPECT_EQ(decoded.sps_max_sub_layers_minus1, 2);
    for (unsigned i = 0; i <= 2; ++i) {
        EXPECT_EQ(decoded.sps_max_num_reorder_pics[i], 20) << i;
        // The one coded triple, 21 and 20, belongs to sub-layer 2 and has to be copied down to
        // entries 0 and 1. Entry 3 lies above the coded range and stays 0.
        EXPECT_EQ(decoded.sps_max_dec_pic_buffering_minus1[i], 21) << i;
    }
    EXPECT_EQ(decoded.sps_max_num_reorder_pics[3], 0);
    // The window is capped at 16, so the coded 20 is kept in the record but not returned here.
    EXPECT_EQ(decoded.ComputeReorderWindow(), 16u);

    const Bytes vps = MakeVps(2, 0, {1, 2, 3}, true);
    cp::HEVC_VPS decodedVps;
    cp::HEVCDecodeVPS(vps.data(), vps.size(), decodedVps);
    EXPECT_EQ(decodedVps.vps_max_sub_layers_minus1, 2);
    EXPECT_EQ(decodedVps.vps_temporal_id_nesting_flag, 0);
    EXPECT_EQ(decodedVps.vps_max_num_reorder_pics, (std::array<uint8_t, 7>{1, 2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(decodedVps.ComputeReorderWindow(), 3u);
    const Bytes flat = MakeVps(1, 1, {20}, false);
    // The record still holds 1, 2, 3 from the previous decode. The expected 20, 20, 0 shows that
    // entry 2 is cleared and not left over.
    cp::HEVCDecodeVPS(flat.data(), flat.size(), decodedVps);
    EXPECT_EQ(decodedVps.vps_max_num_reorder_pics, (std::array<uint8_t, 7>{20, 20, 0, 0, 0, 0, 0}));
    EXPECT_EQ(decodedVps.ComputeReorderWindow(), 16u);
}

TEST(HEVCParameterSets, Refusals) {
    // A coded sps/vps_max_sub_layers_minus1 of 7 would index past the 7-entry arrays.
    SpsFields seven;
    seven.maxSubLayersMinus1 = 7;
    // Eight triples match the coded 7, so the stream is complete and the range check, not a lack
    // of bits, must cause the refusal.
    seven.reorder = {1, 1, 1, 1, 1, 1, 1, 1};
    const Bytes sps7 = MakeSps(seven);
    cp::HEVC_SPS sps;
    EXPECT_EQ(RaisedDescription([&] { cp::HEVCDecodeSPS(sps7.data(), sps7.size(), sps); }),
              "HEVC SPS has sps_max_sub_layers_minus1 7, at most 6 is allowed");
    // The refused value leaves no usable ordering data behind: a record that was fresh before
    // still reports a window of 0.
    EXPECT_EQ(sps.ComputeReorderWindow(), 0u);
    const Bytes vps7 = MakeVps(7, 0, {1, 1, 1, 1, 1, 1, 1, 1}, true);
    cp::HEVC_VPS vps;
    EXPECT_EQ(RaisedDescription([&] { cp::HEVCDecodeVPS(vps7.data(), vps7.size(), vps); }),
              "HEVC VPS has vps_max_sub_layers_minus1 7, at most 6 is allowed");
    // Six is the largest legal value.
    SpsFields six;
    six.maxSubLayersMinus1 = 6;
    // The lower entries are 0, so a window of 4 can only come from index 6, the last slot of the
    // 7-entry arrays.
    six.reorder = {0, 0, 0, 0, 0, 0, 4};
    const Bytes sps6 = MakeSps(six);
    cp::HEVCDecodeSPS(sps6.data(), sps6.size(), sps);
    EXPECT_EQ(sps.ComputeReorderWindow(), 4u);

    // hvcC handed to a decoder, no SPS, nothing at all.
    const Bytes hvcc(23, 0x01);
    // The leading 01 makes the data count as hvcC, and the search for units supports Annex B
    // alone.
    EXPECT_EQ(RaisedDescription([&] { cp::HEVCDecodeSPS(hvcc.data(), hvcc.size(), sps); }),
              "Finding HEVC NALUs in hvcC is not implemented yet");
    const Bytes vpsOnly = MakeVps(0, 1, {0}, true);
    // A marker value: if the record were reset before the search for an SPS, 77 would be gone
    // after the exception.
    sps.pic_width_in_luma_samples = 77;
    EXPECT_EQ(RaisedDescription([&] { cp::HEVCDecodeSPS(vpsOnly.data(), vpsOnly.size(), sps); }),
              "Can't find nalu of type 33");
    EXPECT_EQ(sps.pic_width_in_luma_samples, 77u) << "a missing unit leaves the record alone";
    const Bytes spsOnly = MakeSps(SpsFields{});
    EXPECT_EQ(RaisedDescription([&] { cp::HEVCDecodeVPS(spsOnly.data(), spsOnly.size(), vps); }),
              "Can't find nalu of type 32");
    EXPECT_EQ(RaisedDescription([&] { cp::HEVCDecodeSPS(nullptr, 0, sps); }),
              "Not enougth data to determine HEVC header type");
}

// Every field is refused just past its legal range, as it is read, and its largest legal
// value is taken; no value is kept modulo the width of the field it is stored in.
TEST(HEVCParameterSets, FieldsAreRangeCheckedAsTheyAreRead) {
    struct Case {
        const char* name;
        Bytes unit;
        const char* refusedField;  // nullptr: accepted
    };
    auto sps = [](auto change) {
        SpsFields f;
        change(f);
        return MakeSps(f);
    };
    // 1920x1088 4:2:0 counts the window in pairs of samples; 2^31 pairs wrapped to no
    // window in 32 bits.
    const uint32_t wrapping = 0x80000000;
    const Case cases[] = {
        {"sps id 15", sps([](SpsFields& f) { f.id = 15; }), nullptr},
        {"sps id 16", sps([](SpsFields& f) { f.id = 16; }), "sps_seq_parameter_set_id"},
        {"chroma_format_idc 3", sps([](SpsFields& f) { f.chroma = 3; }), nullptr},
        {"chroma_format_idc 4", sps([](SpsFields& f) { f.chroma = 4; }), "chroma_format_idc"},
        {"chroma_format_idc 259, 3 in a byte", sps([](SpsFields& f) { f.chroma = 259; }),
         "chroma_format_idc"},
        {"no width", sps([](SpsFields& f) { f.width = 0; }), "pic_width_in_luma_samples"},
        {"no height", sps([](SpsFields& f) { f.height = 0; }), "pic_height_in_luma_samples"},
        {"width 2^31", sps([](SpsFields& f) { f.width = wrapping; }), "pic_width_in_luma_samples"},
        {"window leaving 2 rows", sps([](SpsFields& f) { f.bottom = 543; }), nullptr},
        {"window leaving no rows", sps([](SpsFields& f) { f.bottom = 544; }), "conformance window"},
        {"window wrapping 32 bits", sps([&](SpsFields& f) { f.left = wrapping; }),
         "conformance window"},
        {"window pair wrapping 32 bits", sps([&](SpsFields& f) {
             f.top = wrapping - 1;
             f.bottom = wrapping + 1;
         }),
         "conformance window"},
        {"16-bit samples", sps([](SpsFields& f) { f.bitDepthMinus8 = 8; }), nullptr},
        {"17-bit luma", sps([](SpsFields& f) { f.bitDepthMinus8 = 9; }), "bit_depth_luma_minus8"},
        {"17-bit chroma", sps([](SpsFields& f) { f.bitDepthChromaMinus8 = 9; }),
         "bit_depth_chroma_minus8"},
        {"poc lsb of 16 bits", sps([](SpsFields& f) { f.log2PocLsbMinus4 = 12; }), nullptr},
        {"poc lsb of 17 bits", sps([](SpsFields& f) { f.log2PocLsbMinus4 = 13; }),
         "log2_max_pic_order_cnt_lsb_minus4"},
        // Depths above the DPB are kept (the reorder window caps them) while they fit a byte.
        {"DPB of 256 pictures", sps([](SpsFields& f) { f.reorder = {254}; }), nullptr},
        {"DPB of 257 pictures", sps([](SpsFields& f) { f.reorder = {255}; }),
         "sps_max_dec_pic_buffering_minus1"},
        {"1024 layer sets", MakeVps(0, 1, {0}, true, 1023), nullptr},
        {"1025 layer sets", MakeVps(0, 1, {0}, true, 1024), "vps_num_layer_sets_minus1"},
        {"VPS DPB of 260 pictures, 4 in a byte", MakeVps(0, 1, {259}, true),
         "vps_max_dec_pic_buffering_minus1"},
    };
    // Only Quilex::Exception is caught: a refusal of another type fails the test.
    for (const auto& c : cases) {
        const auto e = test::Raised([&] {
            if (cp::GetHEVCType(c.unit.data() + 4, c.unit.size() - 4) == cp::HEVC_NALU_SPS) {
                cp::HEVC_SPS out;
                cp::HEVCDecodeSPS(c.unit.data(), c.unit.size(), out);
                // The fields after the one at its limit are still where they should be.
                EXPECT_EQ(out.sps_max_latency_increase_plus1[0], 0u) << c.name;
                EXPECT_EQ(out.sps_max_num_reorder_pics[0] + 1,
                          out.sps_max_dec_pic_buffering_minus1[0])
                    << c.name;
            } else {
                cp::HEVC_VPS out;
                cp::HEVCDecodeVPS(c.unit.data(), c.unit.size(), out);
                EXPECT_EQ(out.vps_max_layer_id, 0) << c.name;
            }
        });
        h264test::ExpectRangeVerdict(e, c.name, c.refusedField);
    }

    // The widest legal window gives what it leaves; a hand-made record whose window wraps
    // 32 bits is taken for no window instead of a wrapped size.
    SpsFields tall;
    tall.bottom = 543;
    const Bytes tallSps = MakeSps(tall);
    cp::HEVC_SPS decoded;
    cp::HEVCDecodeSPS(tallSps.data(), tallSps.size(), decoded);
    EXPECT_EQ(decoded.GetVisibleSize(), std::make_pair(1920u, 2u));
    decoded.conf_win_bottom_offset = 0;
    decoded.conf_win_left_offset = wrapping;
    EXPECT_EQ(decoded.GetVisibleSize(), std::make_pair(1920u, 1088u));
    // Layer sets above 255 are kept whole.
    const Bytes layers = MakeVps(0, 1, {0}, true, 1000);
    cp::HEVC_VPS vps;
    cp::HEVCDecodeVPS(layers.data(), layers.size(), vps);
    EXPECT_EQ(vps.vps_num_layer_sets_minus1, 1000);
}

TEST(HEVCParameterSets, AnErrorNamesTheFunctionThatFoundTheFault) {
    // The refusal is thrown through a small helper; the location must still be the line of
    // the search that found no SPS, not the helper's.
    const Bytes vpsOnly = MakeVps(0, 1, {0}, true);
    cp::HEVC_SPS sps;
    const auto e = test::Raised([&] { cp::HEVCDecodeSPS(vpsOnly.data(), vpsOnly.size(), sps); });
    ASSERT_TRUE(e) << "no SPS was refused";
    const std::string function = *boost::get_error_info<boost::throw_function>(*e);
    // A substring is searched because the recorded name may carry the return type and parameters,
    // and that form depends on the compiler.
    EXPECT_NE(function.find("GetFirstNaluOfType"), std::string::npos) << function;
    EXPECT_NE(std::string(*boost::get_error_info<boost::throw_file>(*e)).find("HEVCCodecParser"),
              std::string::npos);
    // The stack is kept unresolved until printed; printed, it has this test's frames.
    const auto* stack = boost::get_error_info<Quilex::TagCallStack>(*e);
    ASSERT_NE(stack, nullptr);
    EXPECT_FALSE(stack->Empty());
    EXPECT_NE(boost::diagnostic_information(*e).find("HEVCDecodeSPS"), std::string::npos)
        << boost::diagnostic_information(*e);
}

TEST(HEVCParameterSets, TruncatedSpsFailsInTheBitReader) {
    size_t endBits = 0;
    const Bytes sps = MakeSps(SpsFields{}, &endBits);
    // Every cut before the byte that ends the last field read must throw. Find that byte
    // in the escaped unit: after the start code, skipping emulation-prevention bytes.
    const size_t rbspBytes = (endBits + 7) / 8;
    size_t needed = 4;
    // The step advances needed past emulation bytes too, while kept counts payload bytes alone.
    // For the default SPS the result is 4 + 24 + 3 = 31.
    for (size_t kept = 0, zeros = 0; kept < rbspBytes; ++needed) {
        const uint8_t byte = sps[needed];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        ++kept;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    // Six bytes are the start code and a full NAL header. With fewer, the unit would have no type
    // and the search would fail before the bit reader ran.
    for (size_t size = 6; size < needed; ++size) {
        cp::HEVC_SPS decoded;
        EXPECT_THROW(cp::HEVCDecodeSPS(sps.data(), size, decoded), Quilex::Core::IOException)
            << size;
    }
    cp::HEVC_SPS decoded;
    // The bytes after this point hold just the unread flags and trailing bits, so a unit cut right
    // here must still decode.
    EXPECT_NO_THROW(cp::HEVCDecodeSPS(sps.data(), needed, decoded));
}
