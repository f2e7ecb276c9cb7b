// Open-time corrections: bitrate shares for streams without one, measured frame rates
// for streams whose declared one the timestamps contradict.
#include <gtest/gtest.h>

#include <vector>

#include "Proc/Parsers/ParserFF/BitrateSharing.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using Conf::IFormatCodec;
using Conf::IFormatCodecVideo;
using Proc::StreamBitrate;
using test::Prop;

namespace {

// One-letter names keep each stream in the table below on a single line: media type, codec,
// declared rate.
constexpr AVMediaType V = AVMEDIA_TYPE_VIDEO;
constexpr AVMediaType A = AVMEDIA_TYPE_AUDIO;
constexpr AVMediaType S = AVMEDIA_TYPE_SUBTITLE;

// Streams without a declared rate already carry their share here, since the correction is made
// while the file is opened.
int64_t BitrateOf(const SP<const IFormatCodec>& description) {
    return Prop(description, IFormatCodec::TAG_BITRATE).GetInt();
}

// Stream 0 has to be the video in every file passed in. The parser is a temporary that is gone
// after the first statement, so the shared pointer keeps the description alive for the second.
Core::Property::Rational FrameRateOf(const std::string& file) {
    const auto video = test::OpenParser(test::GeneratedMedia(file))->GetStreamExtInfo(0);
    return Prop(video, IFormatCodecVideo::TAG_FPS).GetRatio();
}

}  // namespace

// Each row estimates the file's rate and shares out what the declared rates leave. With two videos
// and one audio at 1,000,000 bit/s, an even share is 333,333; the audio is capped at 256,000, and
// the remaining 744,000 splits into 372,000 per video.
TEST(DetectBitrate, FileRateIsSharedAmongStreamsWithout) {
    struct Case {
        const char* what;
        uint64_t size;
        // In microseconds, so 80000000 is 80 s, and 10,000,000 bytes * 8 / 80 s gives 1,000,000
        // bit/s.
        avTime duration;
        // A rate of 0 means the container declares none.
        std::vector<StreamBitrate> in;
        std::vector<int64_t> out;  // bitrate of each stream afterwards
    };
    const Case cases[] = {
        {"10,000,000 bytes in 80 s: the video gets what the audio leaves",
         10000000,
         80000000,
         {{A, AV_CODEC_ID_AAC, 128000}, {V, AV_CODEC_ID_H264, 0}},
         {128000, 872000}},
        {"share of 500,000: audio gets 256,000, video the rest",
         10000000,
         80000000,
         {{A, AV_CODEC_ID_AAC, 0}, {V, AV_CODEC_ID_H264, 0}},
         {256000, 744000}},
        {"share of 200,000 is below 256,000: both get it",
         4000000,
         80000000,
         {{A, AV_CODEC_ID_AAC, 0}, {V, AV_CODEC_ID_H264, 0}},
         {200000, 200000}},
        {"declared rates exceed the file's: defaults",
         10000000,
         80000000,
         {{V, AV_CODEC_ID_H264, 2000000}, {A, AV_CODEC_ID_AAC, 0}, {V, AV_CODEC_ID_H264, 0}},
         {2000000, 256000, 4000000}},
        {"no duration: defaults",
         10000000,
         0,
         {{A, AV_CODEC_ID_MP2, 0}, {V, AV_CODEC_ID_MPEG2VIDEO, 0}},
         {256000, 4000000}},
        {"MPEG-1 variable-rate marker counts as no rate",
         10000000,
         80000000,
         {{V, AV_CODEC_ID_MPEG1VIDEO, Proc::MPEG1_VBR_BITRATE}, {A, AV_CODEC_ID_MP2, 128000}},
         {872000, 128000}},
        {"subtitles are neither counted nor given a share",
         10000000,
         80000000,
         {{S, AV_CODEC_ID_SUBRIP, 0}, {V, AV_CODEC_ID_H264, 0}},
         {0, 1000000}},
        {"a video rate of 5 bit/s was derived from a wrong duration: it counts as missing",
         10000000,
         80000000,
         {{V, AV_CODEC_ID_H264, 5}, {A, AV_CODEC_ID_AAC, 128000}},
         {872000, 128000}},
        {"two videos share what is left",
         10000000,
         80000000,
         {{V, AV_CODEC_ID_H264, 0}, {V, AV_CODEC_ID_H264, 0}, {A, AV_CODEC_ID_AAC, 0}},
         {372000, 372000, 256000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sharing writes into the vector it is given, so it works on a copy; the declared rates in
        // the row are still needed for the check of the mark.
        std::vector<StreamBitrate> streams = c.in;
        EXPECT_TRUE(Proc::ShareFileBitrate(Proc::EstimateFileBitrate(c.size, c.duration), streams));
        ASSERT_EQ(streams.size(), c.out.size());
        for (size_t i = 0; i < streams.size(); ++i) {
            // Comparing with the declared rate rather than with 0 also covers the MPEG-1 marker
            // and the 5 bit/s row, where a non-zero rate is replaced.
            EXPECT_EQ(streams[i].bitRate, c.out[i]) << "stream " << i;
            // A stream is marked exactly when it got a share or a default.
            EXPECT_EQ(streams[i].assigned, c.in[i].bitRate != c.out[i] && c.out[i] != 0)
                << "stream " << i;
        }
    }

    // Half of the file's rate is left over here, but the only stream without a rate is a subtitle,
    // so there is nothing to assign and the call reports false.
    std::vector<StreamBitrate> declared = {{V, AV_CODEC_ID_H264, 500000},
                                           {S, AV_CODEC_ID_SUBRIP, 0}};
    EXPECT_FALSE(Proc::ShareFileBitrate(1000000, declared));
}

// One byte over 80 s would be 0.1 bit/s and is raised to 1024. UINT64_MAX bytes in one
// microsecond, whose bit count no longer fits 64 bits, must end at the largest signed 32-bit
// value. A zero or negative duration gives 0, which makes sharing fall back to defaults.
TEST(DetectBitrate, FileRateEstimateIsBounded) {
    EXPECT_EQ(Proc::EstimateFileBitrate(10000000, 80000000), 1000000);
    EXPECT_EQ(Proc::EstimateFileBitrate(1, 80000000), 1024);
    EXPECT_EQ(Proc::EstimateFileBitrate(UINT64_MAX, 1), 2147483647);
    EXPECT_EQ(Proc::EstimateFileBitrate(10000000, 0), 0);
    EXPECT_EQ(Proc::EstimateFileBitrate(10000000, -5), 0);
}

TEST(DetectBitrate, ProgramStreamsWithoutVideoRates) {
    {
        // H.264 in MPEG-PS declares no rate; MP2 does.
        const auto parser = test::OpenParser(test::GeneratedMedia("describe_h264_mp2.mpg"));
        // Computed from the parser's own size and duration, so the expectation holds however large
        // the generated file turns out.
        const int64_t file = Proc::EstimateFileBitrate(parser->GetSize(), parser->GetDuration());
        const auto audio = test::FirstStream(parser, MEDIA_TYPE_AUDIO);
        const auto video = test::FirstStream(parser, MEDIA_TYPE_VIDEO);
        // Without a declared audio rate the audio would take a share too, and the subtraction
        // below would prove nothing.
        ASSERT_GT(BitrateOf(audio), 0);
        EXPECT_EQ(BitrateOf(video), file - BitrateOf(audio));
    }
    {
        const auto parser = test::OpenParser(test::GeneratedMedia("describe_mpeg1_vbr.mpg"));
        const int64_t file = Proc::EstimateFileBitrate(parser->GetSize(), parser->GetDuration());
        const auto video = test::FirstStream(parser, MEDIA_TYPE_VIDEO);
        // As the only stream to be rated, the video receives the whole estimate in place of the
        // marker.
        EXPECT_EQ(BitrateOf(video), file);
        EXPECT_NE(BitrateOf(video), Proc::MPEG1_VBR_BITRATE);
    }
}

TEST(DetectBitrate, FragmentedTracksAreRatedOverTheirSamples) {
    // A fragmented MP4 cut from 10 s on: each track's rate is its bytes over the 6 s its
    // samples cover, not over the 16 s up to its end.
    const auto parser = test::OpenParser(test::GeneratedMedia("late_fragments.mp4"));
    const auto packets = test::ReadPackets(*parser);
    for (Index stream = 0; stream < parser->GetStreamCount(); ++stream) {
        SCOPED_TRACE(stream);
        const auto own = test::OfStream(packets, static_cast<unsigned>(stream));
        // Guards front() and back() below, which are undefined on an empty list.
        ASSERT_FALSE(own.empty());
        int64_t bytes = 0;
        for (const auto& packet : own) {
            bytes += packet.size;
        }
        // The last timestamp is only where its sample starts, so its duration is added to reach
        // the end of the track.
        const double span =
            static_cast<double>(own.back().pts + own.back().duration - own.front().pts);
        // The span is in microseconds, hence the factor 1e6 beside the 8 bits per byte.
        const double expected = static_cast<double>(bytes) * 8 * 1e6 / span;
        const auto rate = Prop(parser->GetStreamExtInfo(stream), IFormatCodec::TAG_BITRATE);
        // The 5% tolerance is far too narrow for the wrong span to pass: dividing by 16 s instead
        // of 6 s would give 37.5% of the expected rate.
        EXPECT_NEAR(static_cast<double>(rate.GetInt()), expected, expected / 20);
    }
}

TEST(DetectFPS, ClearlyWrongDeclaredRatesGiveWayToMeasuredOnes) {
    const struct {
        const char* file;
        // The rate the description must end up with, which is the declared one where measuring
        // must not win, as with 15 per second declared as 30.
        Core::Property::Rational expected;
        const char* why;
    } cases[] = {
        {"describe_fps25_declared50.mkv", {25, 1}, "25 per second measured against 50 declared"},
        {"describe_progressive50_declared25.mkv",
         {50, 1},
         "a progressive stream at twice its rate"},
        {"describe_fields50_declared25.mkv",
         {25, 1},
         "interlaced: one packet per field is expected"},
        {"describe_fps15_declared30.mkv", {30, 1}, "15 per second is too slow to measure reliably"},
        {"describe_h264_high.mp4", {10, 1}, "10 fps is below every measured rate"},
        {"describe_bframes30_declared1000_short.mkv",
         {30, 1},
         "a clip shorter than the trusted span with B-frames: its whole range measures the rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Compared as exact ratios with no tolerance, so a measured rate has to come out as 25/1
        // and not merely close to it.
        EXPECT_EQ(FrameRateOf(c.file), c.expected) << c.file;
    }
}
