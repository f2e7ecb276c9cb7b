// The open-time analysis: which durations the parser ends up trusting, main streams,
// stream ids, and the per-stream duration modes.
#include <gtest/gtest.h>

#include <string>

#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using test::OpenedParser;

TEST(ParserDurations, EstimatedContainerDurationsAreMeasured) {
    // Both files start with 1.5 s of silence, so the container's bitrate-based estimate
    // is off; the measured end of the last packet is exact.
    const struct {
        const char* file;
        avTime measured;
    } cases[] = {
        {"po_adts.aac", 3072000},  // 48 frames of 1024 samples at 16 kHz
        {"po_mp3.wav", 3096000},   // 86 frames of 576 samples at 16 kHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto parser = OpenedParser::OpenFile(test::GeneratedMedia(c.file));
        EXPECT_EQ(parser->GetDuration(), c.measured);
    }
}

TEST(ParserDurations, CoverArtDoesNotShortenTheFile) {
    // An ADTS file behind an ID3 tag with a picture: the picture is a one-packet video
    // stream, which used to become the shortest stream and so the file's duration.
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("cover_id3.aac"));
    ASSERT_EQ(parser->GetStreamCount(), 2u);
    EXPECT_NEAR(parser->GetDuration(), 3000000, 100000);
    EXPECT_FALSE(parser->m_streams[1].declaredDuration) << "the cover has no duration of its own";
    EXPECT_EQ(parser->GetStreamDuration(1), parser->GetDuration());
}

TEST(ParserDurations, DurationThatLeavesTheStreamsNoBitsIsMeasured) {
    // A fragmented MP4 without a fragment-duration box, for which libavformat reports
    // 39.8 hours (about 6 bit/s for this 106 KB file) and stream bitrates of 5 and 1.
    const std::string path = test::SharedMedia("mp4_sample_fragmented.mp4");
    if (path.empty()) {
        GTEST_SKIP() << "../shared/media/mp4_sample_fragmented.mp4 is absent";
    }
    const auto parser = OpenedParser::OpenFile(path);
    EXPECT_NEAR(parser->GetDuration(), 1067733, 50000);
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        const auto description = parser->GetStreamExtInfo(i);
        EXPECT_GT(description->Properties()[Conf::IFormatCodec::TAG_BITRATE].GetInt(), 100000) << i;
    }
}

TEST(ParserDurations, VariableRateMp3WithoutFrameCountIsMeasured) {
    // 116 frames of 1152 samples at 44.1 kHz: 3.03 s, whatever the header says (3.00 s
    // where libavformat takes the encoder delay and padding off the Xing frame count).
    for (const char* name : {"mp3_vbr_noxing.mp3", "mp3_vbr_xing.mp3", "mp3_cbr_noxing.mp3"}) {
        SCOPED_TRACE(name);
        const auto parser = OpenedParser::OpenFile(test::GeneratedMedia(name));
        EXPECT_NEAR(parser->GetDuration(), 3030000, 40000);
    }
}

TEST(ParserDurations, TrustedContainerDurationIsKept) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_mpeg4_aac.mp4"));
    AVFormatContext* ctx = parser->Context();
    // The shorter stream is the overall duration in the default mode.
    EXPECT_EQ(parser->GetDuration(), parser->m_minStreamDuration);
    EXPECT_NEAR(parser->GetDuration(), 2000000, 100000);
    EXPECT_LE(parser->m_minStreamDuration, parser->m_maxStreamDuration);
    EXPECT_EQ(parser->StreamsWithDeclaredDurations(), ctx->nb_streams);
}

TEST(ParserDurations, StreamDurationModes) {
    const std::string path = test::GeneratedMedia("po_mpeg4_aac.mp4");
    for (uint32_t mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        const auto parser = OpenedParser::OpenFile(path, SettingsParser(0, mode));
        const avTime expected[] = {parser->GetDuration(), parser->m_minStreamDuration,
                                   parser->m_maxStreamDuration,
                                   parser->m_streams.at(1).declaredDuration.value()};
        EXPECT_EQ(parser->GetStreamDuration(1), expected[mode]);
        // A stream without its own duration falls back to the file's.
        EXPECT_EQ(parser->GetStreamDuration(7),
                  mode == 0 || mode == 3 ? parser->GetDuration() : expected[mode]);
    }
    const auto invalid = OpenedParser::OpenFile(path, SettingsParser(0, 4));
    const auto e = test::Raised<ParserException>([&] { invalid->GetStreamDuration(0); });
    ASSERT_TRUE(e) << "accepted mode 4";
    EXPECT_EQ(Quilex::Core::GetDescription(*e), "Invalid parser settings.");
}

TEST(ParserDurations, OverallDurationModes) {
    const std::string path = test::GeneratedMedia("po_mpeg4_aac.mp4");
    const auto shortest = OpenedParser::OpenFile(path, SettingsParser(0, 0));
    const auto longest = OpenedParser::OpenFile(path, SettingsParser(1, 0));
    const auto unknown = OpenedParser::OpenFile(path, SettingsParser(2, 0));
    EXPECT_EQ(shortest->FindOverallStreamDuration(), shortest->m_minStreamDuration);
    EXPECT_EQ(longest->FindOverallStreamDuration(), longest->m_maxStreamDuration);
    EXPECT_EQ(unknown->FindOverallStreamDuration(), UNKNOWN_DURATION);
}

TEST(ParserStreams, DefaultFlagsChooseTheMainStreamsAndIdsAreChecked) {
    const struct {
        const char* file;
        std::vector<bool> main;
        bool invalidIds;
    } cases[] = {
        // Video, audio (not default), audio (default): only the default audio is main.
        // The Matroska demuxer leaves every stream id 0, so the ids repeat.
        {"po_two_audio.mkv", {true, false, true}, true},
        // MP4 track ids 1 and 2.
        {"po_mpeg4_aac.mp4", {true, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto parser = OpenedParser::OpenFile(test::GeneratedMedia(c.file));
        EXPECT_EQ(parser->MainStreams(), c.main);
        EXPECT_EQ(parser->m_invalidStreamIds, c.invalidIds);
    }
}

TEST(ParserStreams, ProgramStreamIsAnalysedAsVOB) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_dvd.vob"));
    EXPECT_TRUE(parser->m_container.chaptersInPackets);
    EXPECT_EQ(parser->GetStreamCount(), 2u);
    // Per-stream state covers every stream; a program stream shifts no decoding times.
    EXPECT_GE(parser->m_streams.size(), 2u);
    EXPECT_FALSE(parser->m_shiftsDecodingTimes);
}
