// Packet reading: every stream starts at zero and runs on one timeline, whatever the
// container did to its timestamps, and nothing is lost or duplicated on the way.
#include <gtest/gtest.h>

#include <algorithm>

#include "Proc/Parsers/ParserFF/TimeScale.h"
#include "parser/ParserSupport.h"

using namespace test;
using Quilex::MediaType;
using test::GeneratedMedia;

namespace {

// Per stream, decoding times only move forward.
void ExpectStrictlyIncreasingDts(const std::vector<PacketRecord>& packets) {
    std::map<unsigned, avTime> last;
    for (const PacketRecord& p : packets) {
        ASSERT_NE(p.dts, AV_NOPTS_VALUE) << "stream " << p.stream;
        auto it = last.find(p.stream);
        if (it != last.end()) {
            ASSERT_GT(p.dts, it->second) << "stream " << p.stream;
        }
        last[p.stream] = p.dts;
    }
}

avTime FirstPts(const std::vector<PacketRecord>& packets) {
    avTime first = AV_NOPTS_VALUE;
    for (const PacketRecord& p : packets) {
        if (p.pts != AV_NOPTS_VALUE && (first == AV_NOPTS_VALUE || p.pts < first)) {
            first = p.pts;
        }
    }
    return first;
}

avTime LastPts(const std::vector<PacketRecord>& packets) {
    avTime last = AV_NOPTS_VALUE;
    for (const PacketRecord& p : packets) {
        last = std::max(last, p.pts);
    }
    return last;
}

}  // namespace

TEST(ReadTimeline, MpegTsAcrossTheTimestampWrapRunsOnFromZero) {
    // The file's timestamps wrap from 2^33 - 1 to 0 about 3.7 s in.
    auto parser = OpenParser(GeneratedMedia("read_wrap.ts"));
    const auto packets = ReadPackets(*parser);
    ASSERT_FALSE(packets.empty());
    ExpectStrictlyIncreasingDts(packets);
    for (unsigned stream = 0; stream < parser->GetStreamCount(); ++stream) {
        SCOPED_TRACE(stream);
        const auto own = OfStream(packets, stream);
        EXPECT_NEAR(FirstPts(own), 0, ONE_SECOND / 10);
        EXPECT_NEAR(LastPts(own), 6 * ONE_SECOND, ONE_SECOND / 2);
    }
}

TEST(ReadTimeline, ContainerStartTimeIsRemoved) {
    // The container says 1.4 s; the host sees the streams start at 0.
    auto parser = OpenParser(GeneratedMedia("read_offset.mp4"));
    const auto packets = ReadPackets(*parser);
    for (unsigned stream = 0; stream < parser->GetStreamCount(); ++stream) {
        SCOPED_TRACE(stream);
        EXPECT_NEAR(FirstPts(OfStream(packets, stream)), 0, ONE_SECOND / 20);
    }
    EXPECT_NEAR(LastPts(packets), 3 * ONE_SECOND, ONE_SECOND / 5);
}

TEST(ReadTimeline, ConcatenatedDvdCellsReadAsOneTimeline) {
    // A 13 s cell and a 12 s cell whose timestamps restart: one 25 s timeline; the same
    // for cells of 5 and 4 s, whose restart is a smaller jump back.
    for (const auto& [name, seconds] : {std::pair<const char*, int64_t>{"read_two_cells.vob", 25},
                                        std::pair<const char*, int64_t>{"rw_short_cells.vob", 9}}) {
        SCOPED_TRACE(name);
        auto parser = OpenParser(GeneratedMedia(name));
        EXPECT_NEAR(parser->GetDuration(), seconds * ONE_SECOND, ONE_SECOND / 4);
        const auto packets = ReadPackets(*parser);
        for (unsigned stream = 0; stream < parser->GetStreamCount(); ++stream) {
            const MediaType type = parser->GetStreamType(stream);
            if (type != Quilex::MEDIA_TYPE_VIDEO && type != Quilex::MEDIA_TYPE_AUDIO) {
                continue;
            }
            SCOPED_TRACE(stream);
            const auto own = OfStream(packets, stream);
            EXPECT_NEAR(FirstPts(own), 0, ONE_SECOND / 10);
            EXPECT_NEAR(LastPts(own), seconds * ONE_SECOND, ONE_SECOND / 2);
            // Continuous across the cell boundary: no step back, no hole. (The demuxer
            // itself repeats an AC-3 packet's timestamp once.)
            avTime previous = AV_NOPTS_VALUE;
            for (const PacketRecord& p : own) {
                if (p.dts == AV_NOPTS_VALUE) {
                    continue;
                }
                if (previous != AV_NOPTS_VALUE) {
                    ASSERT_GE(p.dts, previous);
                    ASSERT_LT(p.dts - previous, ONE_SECOND / 2);
                }
                previous = p.dts;
            }
        }
    }
}

TEST(ReadTimeline, OverlappingAviAudioFramesAreLaidEndToEnd) {
    // The stream header halves the audio frame length: raw timestamps advance 12 ms per
    // 24 ms frame and the audio would end at 1.5 s of a 3 s file.
    auto parser = OpenParser(GeneratedMedia("read_overlap.avi"));
    const auto packets = ReadPackets(*parser);
    unsigned audio = 0;
    while (audio < parser->GetStreamCount() &&
           parser->GetStreamType(audio) != Quilex::MEDIA_TYPE_AUDIO) {
        ++audio;
    }
    const auto frames = OfStream(packets, audio);
    ASSERT_GT(frames.size(), 100u);
    EXPECT_EQ(frames.front().pts, 0);
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].pts, frames[i - 1].pts + frames[i - 1].duration) << "frame " << i;
    }
    EXPECT_NEAR(LastPts(frames), 3 * ONE_SECOND, ONE_SECOND / 10);
}

TEST(ReadTimeline, AviAudioThatNeverRepeatsKeepsItsTimestamps) {
    // The open-time reading stops after a few audio packets; what it left behind used to
    // make the first packet after the rewind look like a repeat, and all audio ran 640 ms
    // late.
    auto parser = OpenParser(GeneratedMedia("avi_pcm8k.avi"));
    const auto packets = ReadPackets(*parser);
    unsigned audio = 0;
    while (audio < parser->GetStreamCount() &&
           parser->GetStreamType(audio) != Quilex::MEDIA_TYPE_AUDIO) {
        ++audio;
    }
    const auto frames = OfStream(packets, audio);
    ASSERT_GT(frames.size(), 10u);
    EXPECT_EQ(frames.front().pts, 0);
    EXPECT_LT(LastPts(frames), 3 * ONE_SECOND);
}

TEST(ReadTimeline, DavTimestampsAreRestoredFromDurations) {
    // Raw H.264 carries no timestamps; a DVR file gets them rebuilt at 25 fps.
    auto parser = OpenParser(GeneratedMedia("read_raw.dav"));
    const auto packets = ReadPackets(*parser);
    ASSERT_EQ(packets.size(), 50u);
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].pts, static_cast<avTime>(i) * 40000) << "packet " << i;
        ASSERT_EQ(packets[i].dts, packets[i].pts);
    }
}

TEST(ReadTimeline, DeliversExactlyWhatTheDemuxerReads) {
    for (const char* name :
         {"read_wrap.ts", "read_offset.mp4", "read_seek.mkv", "read_two_cells.vob",
          "read_overlap.avi", "read_raw.dav", "read_cover.mp3", "read_subs.mkv", "read_pal8.avi",
          "read_userdata.m1v"}) {
        SCOPED_TRACE(name);
        const std::string path = GeneratedMedia(name);
        auto parser = OpenParser(path);
        const auto packets = ReadPackets(*parser);
        EXPECT_EQ(Totals(packets), PlainReadTotals(path));
        for (const PacketRecord& p : packets) {
            ASSERT_LT(p.stream, parser->GetStreamCount());
            ASSERT_EQ(p.type, parser->GetStreamType(p.stream)) << "stream " << p.stream;
        }
    }
}

TEST(ReadTimeline, SubtitlePacketsAreTypedLikeTheirStream) {
    struct Case {
        const char* file;
        Quilex::MediaType type;
        long packets;
    };
    const Case cases[] = {
        {"read_subs.mkv", Quilex::MEDIA_TYPE_TEXT_SUBTITLE, 2},
        // Teletext pages reach the pipeline as pictures; libavformat flags its codec
        // neither as text nor as bitmap.
        {"late_teletext.ts", Quilex::MEDIA_TYPE_SUBTITLE, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto parser = OpenParser(GeneratedMedia(c.file));
        const auto packets = ReadPackets(*parser);
        const auto typed =
            std::count_if(packets.begin(), packets.end(), [&](const PacketRecord& p) {
                return p.type == c.type && parser->GetStreamType(p.stream) == c.type;
            });
        EXPECT_EQ(typed, c.packets);
    }
}

TEST(ReadTimeline, MicrosecondsRoundAsLibavformatRescales) {
    // Time bases whose conversion is a multiplication (1/1000, 1/25), a multiplication and
    // a shift (1/12800 is 625/8 us, 1/128 is 15625/2) and a true division (1/90000,
    // 1/48000, 1001/30000), with values on halves, of both signs and near overflow.
    const AVRational timeBases[] = {{1, 1000},  {1, 25},       {1, 12800},   {1, 128}, {1, 90000},
                                    {1, 48000}, {1001, 30000}, {1, 1000000}, {3, 2},   {0, 1}};
    const int64_t values[] = {0,
                              1,
                              -1,
                              3,
                              -3,
                              4,
                              5,
                              7,
                              12799,
                              -12799,
                              6400,
                              -6400,
                              19,
                              INT32_MAX,
                              INT64_MAX / 625,
                              -(INT64_MAX / 625),
                              INT64_MAX / 8,
                              INT64_MAX - 1,
                              -INT64_MAX,
                              AV_NOPTS_VALUE};
    for (const AVRational tb : timeBases) {
        const Quilex::Proc::TimeScale scale(tb);
        for (const int64_t ts : values) {
            SCOPED_TRACE(std::to_string(tb.num) + "/" + std::to_string(tb.den) + " at " +
                         std::to_string(ts));
            EXPECT_EQ(scale.ToMicroseconds(ts), Quilex::stream_to_global(ts, tb));
        }
    }
}
