// quilex-probe nal: parameter sets decoded from a stream's extradata, checked against
// what ffprobe's own decoder reports for the same stream.
#include <gtest/gtest.h>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

json FFprobeVideo(const std::string& path) {
    return probe::FFprobe("-select_streams v:0 -show_streams", path)["streams"][0];
}

TEST(ProbeNal, H264FromAvcC) {
    const std::string path = test::GeneratedMedia("probe_h264_aac.mp4");
    const auto r = probe::Run("nal " + Quote(path) + " --stream 0");
    ASSERT_EQ(r.status, 0) << r.err;
    json nal = r.Json();
    json reference = FFprobeVideo(path);

    EXPECT_EQ(nal["codec"], "h264");
    EXPECT_EQ(nal["visible_size"], json::array({160, 120}));
    EXPECT_EQ(nal["level"], reference["level"]);
    // x264 signals its B-frame pyramid in the VUI bitstream restriction.
    EXPECT_EQ(nal["reorder_window"], reference["has_b_frames"]);
    EXPECT_EQ(nal["sps"]["profile_idc"], 100);  // High
    EXPECT_EQ(nal["sps"]["pic_width_in_mbs_minus1"], 9);
    EXPECT_EQ(nal["sps"]["frame_cropping_flag"], 1);
    EXPECT_EQ(nal["sps"]["vui"]["bitstream_restriction_flag"], 1);
    EXPECT_EQ(nal["sps"]["ScalingList4x4"].size(), 6u);
    EXPECT_EQ(nal["pps"]["entropy_coding_mode_flag"], 1);  // CABAC
    // 10 x 8 macroblocks must fit the level's frame size; limits are numbers.
    EXPECT_GE(nal["level_limits"]["max_fs"].get<int>(), 80);
    for (const char* key : {"max_mbps", "max_fs", "max_dpb_mbs", "max_br"}) {
        EXPECT_TRUE(nal["level_limits"][key].is_number_unsigned()) << key;
    }
}

TEST(ProbeNal, HevcFromHvcC) {
    const std::string path = test::GeneratedMedia("probe_hevc.mp4");
    const auto r = probe::Run("nal " + Quote(path) + " --stream 0");
    ASSERT_EQ(r.status, 0) << r.err;
    json nal = r.Json();
    json reference = FFprobeVideo(path);

    EXPECT_EQ(nal["codec"], "hevc");
    EXPECT_EQ(nal["visible_size"], json::array({160, 120}));
    EXPECT_EQ(nal["reorder_window"], reference["has_b_frames"]);
    EXPECT_EQ(nal["sps"]["ptl"]["general_profile_idc"], 1);  // Main
    EXPECT_EQ(nal["sps"]["ptl"]["general_level_idc"], reference["level"]);
    EXPECT_EQ(nal["sps"]["chroma_format_idc"], 1);
    EXPECT_TRUE(nal["vps"].is_object());
    EXPECT_FALSE(nal.contains("pps"));
    EXPECT_FALSE(nal.contains("level_limits"));
}

// A real file with 2-byte NAL lengths in its avcC.
TEST(ProbeNal, RealAvcCWithTwoByteLengths) {
    const std::string path = test::SharedMedia("mp4_sample_2_byte_NAL_length.mp4");
    if (path.empty()) {
        GTEST_SKIP() << "../shared/media/mp4_sample_2_byte_NAL_length.mp4 is absent";
    }
    const auto r = probe::Run("nal " + Quote(path) + " --stream 0");
    ASSERT_EQ(r.status, 0) << r.err;
    json nal = r.Json();
    json reference = FFprobeVideo(path);
    EXPECT_EQ(nal["visible_size"], json::array({reference["width"], reference["height"]}));
    EXPECT_EQ(nal["level"], reference["level"]);
}

// In MPEG-TS the parameter sets come out of the stream itself, as Annex B extradata.
TEST(ProbeNal, RealAnnexBExtradataFromMpegTs) {
    const std::string path = test::SharedMedia("ts_sample_h264.ts");
    if (path.empty()) {
        GTEST_SKIP() << "../shared/media/ts_sample_h264.ts is absent";
    }
    const auto r = probe::Run("nal " + Quote(path) + " --stream 0");
    ASSERT_EQ(r.status, 0) << r.err;
    json nal = r.Json();
    json reference = FFprobeVideo(path);
    EXPECT_EQ(nal["codec"], "h264");
    EXPECT_EQ(nal["visible_size"], json::array({reference["width"], reference["height"]}));
    EXPECT_EQ(nal["level"], reference["level"]);
}

}  // namespace
