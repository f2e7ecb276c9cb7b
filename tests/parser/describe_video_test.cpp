// Video descriptions: encoder hints per H.264 profile, the pixel-format and picture-size
// fallbacks from parameter sets, frame rates, rotation, interlacing, cover art, the
// description cache and the completion every description gets.
#include <gtest/gtest.h>

#include <cstring>

#include "Host/Conf/Enums.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using Conf::IFormatCodec;
using Conf::IFormatCodecVideo;
using test::Prop;

namespace {

PixFmt PixelFormat(const SP<const IFormatCodec>& description) {
    return static_cast<PixFmt>(Prop(description, IFormatCodecVideo::TAG_PIXEL_FORMAT).GetInt());
}

std::string HintProfile(const SP<const IFormatCodec>& description) {
    return Prop(description, IFormatCodec::TAG_CODEC_OPTIONS_ENCODE)[IFormatCodec::TAG_PROFILE]
        .GetString();
}

// Hides an MP4 HEVC stream's picture size from libavformat: the sample entry's width
// and height become 0, and every SPS payload byte after the picture size of a 64x48
// picture (the first 19 unescaped bytes: NAL header, profile_tier_level,
// sps_seq_parameter_set_id, chroma_format_idc, the two sizes) becomes 0xFF. libavcodec
// then refuses the SPS (its coding blocks would be smaller than its smallest CTB), so
// only a reader of the SPS's leading fields can still tell the size.
std::vector<unsigned char> HideHevcSize(std::vector<unsigned char> file) {
    const auto find = [&file](const char* fourcc, size_t from) {
        for (size_t i = from; i + 4 <= file.size(); ++i) {
            if (std::memcmp(&file[i], fourcc, 4) == 0) {
                return i;
            }
        }
        ADD_FAILURE() << "no " << fourcc;
        return file.size();
    };
    const size_t entry = find("hev1", 0);
    // fourcc, 6 reserved bytes, data_reference_index, 16 bytes pre_defined/reserved.
    std::memset(&file.at(entry + 28), 0, 4);

    size_t pos = find("hvcC", entry) + 4 + 22;
    const unsigned arrays = file.at(pos++);
    for (unsigned a = 0; a < arrays; ++a) {
        const unsigned type = file.at(pos) & 0x3F;
        const unsigned count = file.at(pos + 1) << 8 | file.at(pos + 2);
        pos += 3;
        for (unsigned n = 0; n < count; ++n) {
            const size_t length = file.at(pos) << 8 | file.at(pos + 1);
            const size_t nal = pos + 2;
            if (type == 33) {
                size_t kept = 0, zeros = 0, i = 0;
                for (; i < length && kept < 19; ++i) {
                    const unsigned char b = file.at(nal + i);
                    if (zeros >= 2 && b == 3) {
                        zeros = 0;  // emulation-prevention byte
                    } else {
                        ++kept;
                        zeros = b == 0 ? zeros + 1 : 0;
                    }
                }
                std::memset(&file.at(nal + i), 0xFF, length - i);
            }
            pos = nal + length;
        }
    }
    return file;
}

}  // namespace

TEST(DescribeVideo, H264ProfilesGiveEncoderHintsAndPixelFormats) {
    const struct {
        const char* file;
        const std::string& profile;
        PixFmt format;
    } cases[] = {
        {"describe_h264_baseline.mp4", IFormatCodecVideo::TAG_X264_PROFILE_BASELINE,
         PixFmt::YUV420P},
        {"describe_h264_main.mp4", IFormatCodecVideo::TAG_X264_PROFILE_MAIN, PixFmt::YUV420P},
        {"describe_h264_high.mp4", IFormatCodecVideo::TAG_X264_PROFILE_HIGH, PixFmt::YUV420P},
        {"describe_h264_high10.mp4", IFormatCodecVideo::TAG_X264_PROFILE_HIGH10,
         PixFmt::YUV420P10LE},
        {"describe_h264_high422.mp4", IFormatCodecVideo::TAG_X264_PROFILE_HIGH422,
         PixFmt::YUV422P10LE},
        // x264 writes High 4:4:4 Predictive (profile_idc 244) for 4:4:4.
        {"describe_h264_high444.mp4", IFormatCodecVideo::TAG_X264_PROFILE_HIGH444, PixFmt::YUV444P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto video =
            test::FirstStream(test::OpenParser(test::GeneratedMedia(c.file)), MEDIA_TYPE_VIDEO);
        EXPECT_EQ(Prop(video, IFormatCodec::TAG_CODEC_ID).GetString(), "h264");
        EXPECT_EQ(HintProfile(video), c.profile);
        const Core::Property& hints = Prop(video, IFormatCodec::TAG_CODEC_OPTIONS_ENCODE);
        EXPECT_EQ(hints[IFormatCodec::TAG_PRESET].GetString(),
                  IFormatCodecVideo::TAG_X264_PRESET_FAST);
        EXPECT_EQ(hints[IFormatCodecVideo::TAG_X264_TUNE].GetString(),
                  IFormatCodecVideo::TAG_X264_TUNE_FILM);
        EXPECT_EQ(hints["tag:v"].GetString(), std::to_string(0x31637661));  // avc1
        EXPECT_EQ(PixelFormat(video), c.format);
        EXPECT_EQ(Prop(video, IFormatCodecVideo::TAG_WIDTH).GetInt(), 64);
        EXPECT_EQ(Prop(video, IFormatCodecVideo::TAG_FPS).GetRatio(),
                  Core::Property::Rational(10, 1));
    }
}

TEST(DescribeVideo, UnknownH264PixelFormatComesFromTheSps) {
    const struct {
        const char* file;
        PixFmt format;
    } cases[] = {
        {"describe_h264_noslices_420p.mkv", PixFmt::YUV420P},
        {"describe_h264_noslices_422p10.mkv", PixFmt::YUV422P10LE},
        {"describe_h264_noslices_444p.mkv", PixFmt::YUV444P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto parser = test::OpenParser(test::GeneratedMedia(c.file));
        const auto video = parser->GetStreamExtInfo(0);
        ASSERT_EQ(video->GetMediaType(), MEDIA_TYPE_VIDEO);
        EXPECT_EQ(PixelFormat(video), c.format);
    }
}

TEST(DescribeVideo, HevcSizeComesFromTheHvcCSps) {
    const auto original = test::ReadFileBytes(test::GeneratedMedia("describe_hevc.mp4"));
    const auto video = test::OpenParser(HideHevcSize(original))->GetStreamExtInfo(0);
    ASSERT_EQ(video->GetMediaType(), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(Prop(video, IFormatCodecVideo::TAG_WIDTH).GetInt(), 64);
    EXPECT_EQ(Prop(video, IFormatCodecVideo::TAG_HEIGHT).GetInt(), 48);
    EXPECT_EQ(
        Prop(video, IFormatCodec::TAG_CODEC_OPTIONS_ENCODE)[IFormatCodec::TAG_PRESET].GetString(),
        IFormatCodecVideo::TAG_X265_PRESET_FAST);

    // Real-world HEVC with its size in the container.
    const std::string shared = test::SharedMedia("mp4_h265_bframes.mp4");
    if (shared.empty()) {
        GTEST_SKIP() << "../shared/media is absent";
    }
    const auto real = test::OpenParser(shared)->GetStreamExtInfo(0);
    EXPECT_EQ(Prop(real, IFormatCodecVideo::TAG_WIDTH).GetInt(), 854);
    EXPECT_EQ(Prop(real, IFormatCodecVideo::TAG_HEIGHT).GetInt(), 480);
}

TEST(DescribeVideo, MjpegAndCoverArt) {
    const auto mjpeg = test::FirstStream(
        test::OpenParser(test::GeneratedMedia("describe_mjpeg.avi")), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(Prop(mjpeg, IFormatCodec::TAG_CODEC_ID).GetString(), "mjpeg");
    EXPECT_FALSE(Prop(mjpeg, IFormatCodecVideo::TAG_COVER_FLAG).GetBool());

    const auto parser = test::OpenParser(test::GeneratedMedia("describe_cover.mp3"));
    const auto cover = test::FirstStream(parser, MEDIA_TYPE_VIDEO);
    EXPECT_TRUE(Prop(cover, IFormatCodecVideo::TAG_COVER_FLAG).GetBool());
    EXPECT_EQ(Prop(cover, IFormatCodecVideo::TAG_WIDTH).GetInt(), 32);
    // A picture has no frame rate of its own; its 90 kHz tick rate is capped.
    EXPECT_EQ(Prop(cover, IFormatCodecVideo::TAG_FPS).GetRatio(), Core::Property::Rational(240, 1));
}

TEST(DescribeVideo, RotationFromTagsAndDisplayMatrix) {
    // Tags, clockwise degrees; a value that is not an integer counts as no rotation.
    const auto tags = test::OpenParser(test::GeneratedMedia("describe_rotate_tags.mkv"));
    const double expected[] = {90.0, -90.0, 0.0, 0.0, 270.0};  // 90, -90, "abc", "45.5", "+270"
    ASSERT_EQ(tags->GetStreamCount(), 5u);
    for (Index i = 0; i < 5; ++i) {
        EXPECT_EQ(Prop(tags->GetStreamExtInfo(i), IFormatCodecVideo::TAG_ROTATION).GetDouble(),
                  expected[i])
            << i;
    }

    // The display matrix of a phone video held upright.
    const auto rotated = test::FirstStream(
        test::OpenParser(test::GeneratedMedia("describe_rotated.mp4")), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(Prop(rotated, IFormatCodecVideo::TAG_ROTATION).GetDouble(), 90.0);
    const auto plain = test::FirstStream(
        test::OpenParser(test::GeneratedMedia("describe_h264_high.mp4")), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(Prop(plain, IFormatCodecVideo::TAG_ROTATION).GetDouble(), 0.0);

    const std::string shared = test::SharedMedia("mp4_sample_rotate_and_reflect.mp4");
    if (shared.empty()) {
        GTEST_SKIP() << "../shared/media is absent";
    }
    const auto phone = test::FirstStream(test::OpenParser(shared), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(Prop(phone, IFormatCodecVideo::TAG_ROTATION).GetDouble(), 90.0);
}

TEST(DescribeVideo, InterlaceFlagFollowsTheFieldOrder) {
    const auto tff = test::OpenParser(test::GeneratedMedia("describe_fields50_declared25.mkv"))
                         ->GetStreamExtInfo(0);
    EXPECT_TRUE(Prop(tff, IFormatCodecVideo::TAG_INTERLACE_FLAG).GetBool());
    const auto progressive =
        test::OpenParser(test::GeneratedMedia("describe_h264_high.mp4"))->GetStreamExtInfo(0);
    EXPECT_FALSE(Prop(progressive, IFormatCodecVideo::TAG_INTERLACE_FLAG).GetBool());
}

TEST(DescribeVideo, CompletionAndCache) {
    const auto parser = test::OpenParser(test::GeneratedMedia("describe_tags.mkv"));
    const auto video = parser->GetStreamExtInfo(0);
    ASSERT_EQ(video->GetMediaType(), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(parser->GetStreamExtInfo(0).get(), video.get());  // built once
    EXPECT_TRUE(parser->GetStreamExtInfo(parser->GetStreamCount())->IsUndefined());

    EXPECT_EQ(Prop(video, IFormatCodec::TAG_CONTAINER_NAME).GetString(), "matroska,webm");
    EXPECT_EQ(Prop(video, IFormatCodec::TAG_BITRATE_MODE).GetString(),
              IFormatCodec::TAG_BITRATE_MODE_CBR);
    EXPECT_TRUE(Prop(video, IFormatCodec::TAG_GLOBAL_HEADER).GetBool());
    EXPECT_TRUE(Prop(video, IFormatCodec::TAG_MAIN_STREAM).GetBool());
    EXPECT_TRUE(Prop(video, IFormatCodec::TAG_DEFAULT_STREAM).GetBool());
    EXPECT_TRUE(Prop(video, IFormatCodec::TAG_LOSSLESS).GetBool());
    // libavformat gives Matroska streams id 0 each; repeated ids give way to indices.
    EXPECT_EQ(Prop(video, IFormatCodec::TAG_STREAM_ID).GetInt(), 0);
    EXPECT_EQ(Prop(parser->GetStreamExtInfo(1), IFormatCodec::TAG_STREAM_ID).GetInt(), 1);
    EXPECT_GT(Prop(video, IFormatCodec::TAG_ORIGINAL_DURATION).GetInt(), 900000);
    // MPEG-4 part 2 keeps its headers in the container extradata.
    ASSERT_TRUE(video->GetExtradata());
    EXPECT_GT(video->GetExtradata()->GetSize(), 0u);
    EXPECT_EQ(Prop(video, IFormatCodec::TAG_CODEC_OPTIONS_ENCODE).GetChildren().size(),
              1u);  // tag:v only
}

TEST(DescribeVideo, FrameRateAboveTheCapIsCapped) {
    // FLV timestamps are milliseconds: the average rate comes out as 1000 fps.
    const std::string shared = test::SharedMedia("flv_sample.flv");
    if (shared.empty()) {
        GTEST_SKIP() << "../shared/media is absent";
    }
    const auto video = test::FirstStream(test::OpenParser(shared), MEDIA_TYPE_VIDEO);
    const auto fps = Prop(video, IFormatCodecVideo::TAG_FPS).GetRatio();
    EXPECT_LE(fps, Core::Property::Rational(240, 1));
    EXPECT_EQ(Prop(video, IFormatCodecVideo::TAG_WIDTH).GetInt(), 1080);
}
