// The duration the parser reports is the length of the timeline it delivers: packet
// reading removes the container start time, and so must the duration.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "parser/ParserSupport.h"

using namespace test;

TEST(IntegrationDuration, StartOffsetIsNotPartOfTheDuration) {
    // 2 s of audio and video whose timestamps start 2 s in. MP4 and Matroska declare the
    // end (4 s) as their duration; Ogg and MPEG-TS durations already span the streams.
    for (const char* name :
         {"integ_offset.mp4", "integ_offset.mkv", "integ_offset.ogv", "integ_offset.ts"}) {
        SCOPED_TRACE(name);
        auto parser = OpenParser(test::GeneratedMedia(name));
        const avTime end = PresentationEnd(ReadPackets(*parser));
        EXPECT_NEAR(end, 2 * ONE_SECOND, ONE_SECOND / 10);
        EXPECT_NEAR(parser->GetDuration(), end, ONE_SECOND / 10);
    }
}

TEST(IntegrationDuration, TrackThatStartsLateEndsTheDuration) {
    // Audio from 0.5 s to 2.5 s beside video from 0 to 2 s, under a movie header that
    // gives the longest track's 2.02 s: the tracks span 2.5 s.
    auto parser = OpenParser(test::GeneratedMedia("late_audio_short_header.mp4"));
    const avTime end = PresentationEnd(ReadPackets(*parser));
    EXPECT_NEAR(end, 2500000, ONE_SECOND / 50);
    EXPECT_NEAR(parser->GetDuration(), end, ONE_SECOND / 100);
}

TEST(IntegrationDuration, MeasuredDurationEndsWithTheLastPictureShown) {
    // 20 pictures at 25 fps: 0.8 s, whatever order they are decoded in.
    for (const char* name : {"integ_short_bframes.mp4", "integ_short_bframes.ts"}) {
        SCOPED_TRACE(name);
        auto parser = OpenParser(test::GeneratedMedia(name));
        EXPECT_NEAR(parser->GetDuration(), 800000, 1000);
        EXPECT_NEAR(parser->GetStreamDuration(0), 800000, 1000);
    }
}

TEST(IntegrationDuration, StreamsWithoutUsableTimeLastAsLongAsTheirPackets) {
    // 2 s of video and audio whose packets all repeat their stream's first pts: their
    // timestamps span one frame (once one tick), their packets 2 s.
    Quilex::Proc::SettingsParser ownDurations;
    ownDurations.streamDurationMode = 3;
    const auto parser = Quilex::Proc::ParserFF::Create(
        Quilex::Core::DataInputFile::Create(test::GeneratedMedia("rw_stalled_pts.ts")),
        ownDurations, nullptr);
    ASSERT_EQ(parser->GetStreamCount(), 2u);
    EXPECT_NEAR(parser->GetDuration(), 2 * ONE_SECOND, ONE_SECOND / 10);
    EXPECT_NEAR(parser->GetStreamDuration(0), 2 * ONE_SECOND, ONE_SECOND / 10);
    EXPECT_NEAR(parser->GetStreamDuration(1), 2 * ONE_SECOND, ONE_SECOND / 10);
}

TEST(IntegrationDuration, CutDownloadLastsAsLongAsTheSamplesItHolds) {
    // Headers that describe 10 s (MP4 sample tables, an MP3 Xing frame count, an AIFF data
    // size, a Matroska Segment with its cues after the clusters or before them, the
    // fragment header of a fragmented MP4), files cut at 30 % of their size: the duration
    // is that of the samples inside the file, not the header's.
    for (const char* name : {"rw_cut_download.m4a", "rw_cut_download.mp4", "rw_cut_download.mp3",
                             "rw_cut_download.aiff", "rw_cut_download.mkv", "rw_cut_front_cues.mkv",
                             "rw_cut_fragmented.m4a"}) {
        SCOPED_TRACE(name);
        auto parser = OpenParser(test::GeneratedMedia(name));
        const avTime end = PresentationEnd(ReadPackets(*parser));
        EXPECT_LT(end, 5 * ONE_SECOND);
        EXPECT_NEAR(parser->GetDuration(), end, ONE_SECOND / 5);
    }
}

TEST(IntegrationDuration, CutFilesAndShortHeadersLastAsLongAsTheirPackets) {
    // Files of 3 or 4 s from real muxers, cut (head -c) at 30 % and 70 % of their size, and
    // headers rewritten to declare a third of their length (FLAC total samples, the FLV
    // onMetaData duration, the AU data size): the duration is where the packets in the
    // file end, and the whole files keep theirs.
    enum Kind { Whole, Cut, ShortHeader };
    struct Row {
        const char* container;
        bool shortHeader;
    };
    const Row rows[] = {{"flac", true}, {"ogg", false}, {"spx", false}, {"opus", false},
                        {"flv", true},  {"mxf", false}, {"mkv", false}, {"m4a", false},
                        {"mp4", false}, {"wav", false}, {"au", true}};
    for (const Row& row : rows) {
        std::vector<std::pair<std::string, Kind>> files = {
            {std::string("cut_whole.") + row.container, Whole},
            {std::string("cut_30.") + row.container, Cut},
            {std::string("cut_70.") + row.container, Cut}};
        if (row.shortHeader) {
            files.emplace_back(std::string("cut_short_header.") + row.container, ShortHeader);
        }
        avTime whole = 0;
        for (const auto& [name, kind] : files) {
            SCOPED_TRACE(name);
            auto parser = OpenParser(test::GeneratedMedia(name));
            const std::vector<PacketRecord> packets = ReadPackets(*parser);
            ASSERT_FALSE(packets.empty());
            // The duration follows the shortest stream or the longest, as the streams
            // end in the file: anywhere from the first stream's end to the last one's,
            // give or take a frame.
            std::map<unsigned, avTime> ends;
            avTime frame = 0;
            for (const PacketRecord& p : packets) {
                if (p.pts != AV_NOPTS_VALUE) {
                    ends[p.stream] = std::max(ends[p.stream], p.pts + p.duration);
                    frame = std::max(frame, p.duration);
                }
            }
            avTime first = INT64_MAX;
            avTime last = 0;
            for (const auto& [stream, end] : ends) {
                first = std::min(first, end);
                last = std::max(last, end);
            }
            const avTime duration = parser->GetDuration();
            EXPECT_GE(duration, first - frame);
            EXPECT_LE(duration, last + frame);
            if (kind == Whole) {
                whole = duration;
                EXPECT_GE(duration, 3 * ONE_SECOND);
            } else if (kind == Cut) {
                EXPECT_LT(duration, whole * 4 / 5);
            } else {
                EXPECT_NEAR(duration, whole, frame);
            }
        }
    }
}
