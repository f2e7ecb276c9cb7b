// Audio and subtitle descriptions: channel layouts, AAC profiles, encoder delay, sample
// sizes; subtitle time bases, charsets and the picture size of DVB subtitles.
#include <gtest/gtest.h>

#include "Host/Conf/Enums.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using Conf::ChannelLayout;
using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecSubtitle;
using test::Has;
using test::Prop;

// Opens small media files through the parser and checks the properties that audio and subtitle
// descriptions carry. Each test gets a description from FirstStream or by a fixed stream index,
// reads its values with Prop and uses Has where the presence of a property is itself the result.
// Table-driven tests put the file name in SCOPED_TRACE, so a failure names its case. A parser is
// opened anew for every case, so no test depends on another.
TEST(DescribeAudio, ChannelLayouts) {
    const struct {
        const char* file;
        ChannelLayout layout;
        int64_t channels;
    } cases[] = {
        {"describe_51.wav", ChannelLayout::LAYOUT_5POINT1_BACK,
         6},  // WAVE_FORMAT_EXTENSIBLE mask 0x3F
        {"describe_mono.mp3", ChannelLayout::MONO, 1},
        // Matroska names only the count: the usual layout for two channels.
        {"describe_stereo_count.mkv", ChannelLayout::STEREO, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto audio =
            test::FirstStream(test::OpenParser(test::GeneratedMedia(c.file)), MEDIA_TYPE_AUDIO);
        EXPECT_EQ(Prop(audio, IFormatCodecAudio::TAG_CHANNEL_LAYOUT).GetInt(),
                  static_cast<int64_t>(c.layout));
        EXPECT_EQ(Prop(audio, IFormatCodecAudio::TAG_CHANNELS).GetInt(), c.channels);
        // Expected for the MP3 case too, so the flag does not say whether the codec's compression
        // is lossy.
        EXPECT_TRUE(Prop(audio, IFormatCodec::TAG_LOSSLESS).GetBool());
    }
}

TEST(DescribeAudio, AacProfilesOnlyForAac) {
    const struct {
        const char* file;
        const char* profile;  // null: no profile child
    } cases[] = {
        {"describe_aac_lc.mp4", IFormatCodecAudio::TAG_AAC_PROFILE_LOW.c_str()},
        {"describe_aac_main.m4a", IFormatCodecAudio::TAG_AAC_PROFILE_MAIN.c_str()},
        {"describe_aac_ltp.m4a", IFormatCodecAudio::TAG_AAC_PROFILE_LTP.c_str()},
        {"describe_mono.mp3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto audio =
            test::FirstStream(test::OpenParser(test::GeneratedMedia(c.file)), MEDIA_TYPE_AUDIO);
        // Both sides are bools, so one check catches a missing profile as well as an unwanted one,
        // such as a profile on the MP3. ASSERT leaves the whole test on a mismatch: the files
        // further down the table are then not checked.
        ASSERT_EQ(Has(audio, IFormatCodec::TAG_PROFILE), c.profile != nullptr);
        if (c.profile) {
            EXPECT_EQ(Prop(audio, IFormatCodec::TAG_PROFILE).GetString(), c.profile);
        }
    }
}

TEST(DescribeAudio, EncoderDelaySampleSizeAndRates) {
    const struct {
        const char* file;
        // Counted in samples at the stream's own rate: 312 at 48000 Hz is 6.5 ms, 1024 at 44100 Hz
        // is about 23 ms.
        int64_t padding;
        bool bitsPerSample;  // when the container declares a sample size
        int64_t sampleRate;
    } cases[] = {
        // The LAME header's delay plus the decoder's, marked on the first packet.
        {"describe_mono.mp3", 1105, false, 44100},
        // Opus pre-skip, from the Matroska codec delay; the track declares a bit depth.
        {"describe_opus.mkv", 312, true, 48000},
        // AAC in MP4: the edit list skips the encoder's priming samples, marked on the
        // first packet. The sample entry declares 16 bits.
        {"describe_aac_lc.mp4", 1024, true, 44100},
        {"describe_51.wav", 0, true, 16000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto audio =
            test::FirstStream(test::OpenParser(test::GeneratedMedia(c.file)), MEDIA_TYPE_AUDIO);
        EXPECT_EQ(Prop(audio, IFormatCodecAudio::TAG_INITIAL_PADDING).GetInt(), c.padding);
        // Only the presence of the child is compared: a different sample size would still pass
        // here as long as one is declared.
        EXPECT_EQ(Has(audio, IFormatCodecAudio::TAG_BITS_PER_SAMPLE), c.bitsPerSample);
        EXPECT_EQ(Prop(audio, IFormatCodecAudio::TAG_SAMPLE_RATE).GetInt(), c.sampleRate);
        // Only the sign is tested, so the exact rate of a generated file is not pinned down.
        EXPECT_GT(Prop(audio, IFormatCodec::TAG_BITRATE).GetInt(), 0);
    }
}

// A DVB subtitle stream is opened twice, beside a video and alone, to show where the size comes
// from: 64x48 with the video, no size at all without it.
TEST(DescribeSubtitle, DvbSubtitlesTakeTheVideoPictureSize) {
    const auto withVideo = test::OpenParser(test::GeneratedMedia("describe_dvb_video.mkv"));
    // The index is fixed by the file: the subtitle is stream 1 here and stream 0 in the file
    // without video. The codec check that follows stops the test if that order changes.
    const auto dvb = withVideo->GetStreamExtInfo(1);
    ASSERT_EQ(Prop(dvb, IFormatCodec::TAG_CODEC_ID).GetString(), "dvb_subtitle");
    EXPECT_EQ(Prop(dvb, IFormatCodecSubtitle::TAG_DVB_WIDTH).GetInt(), 64);
    EXPECT_EQ(Prop(dvb, IFormatCodecSubtitle::TAG_DVB_HEIGHT).GetInt(), 48);
    // Subtitles get no share of the file's bitrate, so the value stays 0.
    EXPECT_EQ(Prop(dvb, IFormatCodec::TAG_BITRATE).GetInt(), 0);
    EXPECT_TRUE(Prop(dvb, IFormatCodec::TAG_LOSSLESS).GetBool());
    // One tick is a millisecond: 2500 ticks are 2.5 s.
    EXPECT_EQ(Prop(dvb, IFormatCodecSubtitle::TAG_STREAM_TIMEBASE).GetRatio(),
              Core::Property::Rational(1, 1000));

    const auto alone =
        test::OpenParser(test::GeneratedMedia("describe_dvb.mkv"))->GetStreamExtInfo(0);
    ASSERT_EQ(Prop(alone, IFormatCodec::TAG_CODEC_ID).GetString(), "dvb_subtitle");
    // The children must be missing, not present with 0, so code that reads them has to allow for
    // their absence.
    EXPECT_FALSE(Has(alone, IFormatCodecSubtitle::TAG_DVB_WIDTH));
    EXPECT_FALSE(Has(alone, IFormatCodecSubtitle::TAG_DVB_HEIGHT));
}

TEST(DescribeSubtitle, TextSubtitleFilesCarryTheirCharset) {
    const struct {
        const char* file;
        // Empty braces leave the fields at their defaults and the charset to detection; the last
        // case names one in the third field.
        Proc::SettingsParser settings;
        const char* charset;
    } cases[] = {
        {"describe_cp1251.srt", {}, "WINDOWS-1251"},
        {"describe_utf8.ass", {}, "UTF-8"},
        {"describe_cp1251.srt", {0, 0, "CP1251"}, "CP1251"},  // the configured one wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Settings are handed over at opening. The CP1251 file is in the table twice, so only the
        // setting can explain why WINDOWS-1251 becomes CP1251. The configured name is reported as
        // written, not normalised.
        const auto parser = test::OpenParser(test::GeneratedMedia(c.file), c.settings);
        const auto subtitle = parser->GetStreamExtInfo(0);
        EXPECT_EQ(subtitle->GetMediaType(), MEDIA_TYPE_SUBTITLE);
        EXPECT_EQ(Prop(subtitle, IFormatCodecSubtitle::TAG_CHARSET_ENCODING).GetString(),
                  c.charset);
        // An unknown language reads as an empty string, not as a placeholder such as "und".
        EXPECT_EQ(Prop(subtitle, IFormatCodec::TAG_LANGUAGE).GetString(), "");
    }
}

TEST(DescribeSubtitle, MatroskaSsaTrack) {
    const std::string shared = test::SharedMedia("mkv_sample_with_ssa_subtitles.mkv");
    // An empty path means the sample is not there: the test is skipped before anything is opened,
    // not failed.
    if (shared.empty()) {
        GTEST_SKIP() << "../shared/media is absent";
    }
    const auto parser = test::OpenParser(shared);
    const auto subtitle = parser->GetStreamExtInfo(2);
    const std::string codec = Prop(subtitle, IFormatCodec::TAG_CODEC_ID).GetString();
    // libavcodec has both names for this subtitle family, so either is accepted, and the actual
    // one is printed on failure.
    EXPECT_TRUE(codec == "ass" || codec == "ssa") << codec;
    EXPECT_EQ(Prop(subtitle, IFormatCodecSubtitle::TAG_STREAM_TIMEBASE).GetRatio(),
              Core::Property::Rational(1, 1000));
    // Not a subtitle file of its own: no charset was detected for it.
    EXPECT_EQ(Prop(subtitle, IFormatCodecSubtitle::TAG_CHARSET_ENCODING).GetString(), "");
    ASSERT_TRUE(subtitle->GetExtradata());  // the script header
    EXPECT_TRUE(Prop(subtitle, IFormatCodec::TAG_DEFAULT_STREAM).GetBool());
    // Asked for after stream 2: descriptions need not be fetched in index order.
    const auto audio = parser->GetStreamExtInfo(1);
    EXPECT_EQ(Prop(audio, IFormatCodec::TAG_CODEC_ID).GetString(), "ac3");
    EXPECT_EQ(Prop(audio, IFormatCodecAudio::TAG_CHANNELS).GetInt(), 1);
}
