// Seeking: each container's strategy lands near the target, the repair state follows
// the jump, and requests the parser cannot serve are refused with their reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Host/Core/Exception.h"
#include "parser/ParserSupport.h"

using namespace test;
using test::GeneratedMedia;

namespace {

unsigned FirstStreamOfType(Quilex::Proc::IParser& parser, Quilex::MediaType type) {
    for (unsigned i = 0; i < parser.GetStreamCount(); ++i) {
        if (parser.GetStreamType(i) == type) {
            return i;
        }
    }
    ADD_FAILURE() << "no stream of type " << type;
    return 0;
}

// The description a seek failed with, "" when it did not fail.
template <class E>
std::string SeekFailure(Quilex::Proc::IParser& parser, Quilex::Index stream, avTime time) {
    const auto e = test::Raised<E>([&] { parser.Seek(stream, time); });
    return e ? Quilex::Core::GetDescription(*e) : "";
}

// Where a seek landed: the pts of the first packet of `stream` that has one.
avTime NextPts(Quilex::Proc::IParser& parser, unsigned stream) {
    while (SP<Quilex::IDataPacket> packet = parser.Read()) {
        if (packet->GetStreamIndex() == stream && packet->GetPts() != AV_NOPTS_VALUE) {
            return packet->GetPts();
        }
    }
    return AV_NOPTS_VALUE;
}

}  // namespace

TEST(ReadSeek, LandsWithinOneGopOfTheTarget) {
    struct Case {
        const char* file;
        avTime gop;
        std::vector<avTime> targets;
    };
    const Case cases[] = {
        // Keyframes every second everywhere; the later targets go back.
        {"read_seek.mp4", ONE_SECOND, {2 * ONE_SECOND, 5'500'000, 1'200'000, 7 * ONE_SECOND, 0}},
        {"read_seek.mkv", ONE_SECOND, {2 * ONE_SECOND, 5'500'000, 1'200'000, 7 * ONE_SECOND, 0}},
        // Without an index of its own: keyframes far from those probing met, on both sides
        // of the last second that the open measured the end of the content in.
        {"read_seek.flv",
         ONE_SECOND,
         {12 * ONE_SECOND, 5'500'000, 19'500'000, 9'200'000, 17'500'000, 0}},
        // Byte-proportional: MPEG-TS and the two DVD cells, where 20 s lies 7 s into the
        // second cell.
        {"read_seek.ts", ONE_SECOND, {2 * ONE_SECOND, 5'500'000, 1'200'000, 6'500'000, 0}},
        {"read_two_cells.vob",
         ONE_SECOND,
         {3 * ONE_SECOND, 20 * ONE_SECOND, 11 * ONE_SECOND, 15 * ONE_SECOND, 0}},
    };
    for (const Case& c : cases) {
        auto parser = OpenParser(GeneratedMedia(c.file));
        const Quilex::Index video = parser->GetSeekStream();
        ASSERT_EQ(parser->GetStreamType(video), Quilex::MEDIA_TYPE_VIDEO) << c.file;
        for (avTime target : c.targets) {
            SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(target));
            parser->Seek(video, target);
            const avTime landed = NextPts(*parser, video);
            ASSERT_NE(landed, AV_NOPTS_VALUE);
            EXPECT_LE(std::llabs(landed - target), c.gop);
        }
    }
}

TEST(ReadSeek, FlvAudioLandsAtItsTarget) {
    // Every AAC frame is a keyframe: a seek on the audio stream lands within a frame of
    // its target, wherever the open read.
    auto parser = OpenParser(GeneratedMedia("read_seek.flv"));
    const unsigned audio = FirstStreamOfType(*parser, Quilex::MEDIA_TYPE_AUDIO);
    constexpr avTime FRAME = 1024 * ONE_SECOND / 48000 + 1;
    for (avTime target : {avTime{11 * ONE_SECOND}, avTime{4'300'000}, avTime{18'700'000}}) {
        SCOPED_TRACE(target);
        parser->Seek(audio, target);
        const avTime landed = NextPts(*parser, audio);
        ASSERT_NE(landed, AV_NOPTS_VALUE);
        EXPECT_LE(std::llabs(landed - target), FRAME);
    }
}

TEST(ReadSeek, ForwardSeeksLookAheadBackwardSeeksLookBack) {
    // Keyframes every second from the first picture on. A target beyond the packets
    // delivered takes the keyframe after it, one behind them the keyframe before it.
    // Right after a seek the parser does not know where it stands and looks back.
    auto parser = OpenParser(GeneratedMedia("read_seek.mkv"));
    const Quilex::Index video = parser->GetSeekStream();
    const avTime origin = NextKeyframePts(*parser, video);
    ASSERT_NE(origin, AV_NOPTS_VALUE);
    parser->Seek(video, origin + 2'500'000);
    EXPECT_EQ(NextKeyframePts(*parser, video), origin + 3 * ONE_SECOND);
    parser->Seek(video, origin + 1'500'000);
    EXPECT_EQ(NextKeyframePts(*parser, video), origin + 1 * ONE_SECOND);
    parser->Seek(video, origin + 6 * ONE_SECOND);
    parser->Seek(video, origin + 4'500'000);
    EXPECT_EQ(NextKeyframePts(*parser, video), origin + 4 * ONE_SECOND);
}

TEST(ReadSeek, AForwardSeekIntoTheLastGopTakesItsKeyframe) {
    // No keyframe follows a target in the last group of pictures: the seek ahead of the
    // reader falls back to the keyframe before it, and reading goes on from there.
    for (const char* file : {"read_seek.mkv", "read_seek.avi", "read_seek.mp4"}) {
        SCOPED_TRACE(file);
        auto parser = OpenParser(GeneratedMedia(file));
        const Quilex::Index video = parser->GetSeekStream();
        const avTime origin = NextKeyframePts(*parser, video);
        ASSERT_NE(origin, AV_NOPTS_VALUE);
        parser->Seek(video, origin + 7'500'000);
        EXPECT_EQ(NextKeyframePts(*parser, video), origin + 7 * ONE_SECOND);
        EXPECT_GT(ReadPackets(*parser).size(), 10u);
    }
}

TEST(ReadSeek, RefusesWhatItCannotServe) {
    auto ts = OpenParser(GeneratedMedia("read_seek.ts"));
    const unsigned audio = FirstStreamOfType(*ts, Quilex::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(SeekFailure<Quilex::Exception>(*ts, audio, ONE_SECOND),
              "Seek @ mpegts: skipping seek with provided index");
    EXPECT_EQ(SeekFailure<Quilex::Exception>(*ts, ts->GetSeekStream(), -1),
              "Seek error: invalid seek time position");
    EXPECT_EQ(SeekFailure<Quilex::Exception>(*ts, ts->GetStreamCount(), 0),
              "Seek error: invalid seek stream index");

    // Raw H.264 has no index to seek by; only its start can be reached.
    auto raw = OpenParser(GeneratedMedia("read_raw.h264"));
    EXPECT_EQ(SeekFailure<Quilex::Proc::ParserException>(*raw, 0, ONE_SECOND),
              "Seek error: can't seek to position provided");
    EXPECT_EQ(SeekFailure<Quilex::Exception>(*raw, 0, 0), "");
}

TEST(ReadSeek, AFailedSeekLeavesTheReaderWhereItWas) {
    // Raw H.264 cannot be sought by time; the search for 1 s reads up to the end. The
    // next packets are those that would have come without the seek, whether none or
    // some were read before it.
    const std::string path = GeneratedMedia("read_raw.h264");
    const auto all = ReadPackets(*OpenParser(path));
    ASSERT_GT(all.size(), 20u);
    for (size_t read : {size_t{0}, size_t{12}}) {
        SCOPED_TRACE(read);
        auto parser = OpenParser(path);
        ReadPackets(*parser, read);
        EXPECT_EQ(SeekFailure<Quilex::Proc::ParserException>(*parser, 0, ONE_SECOND),
                  "Seek error: can't seek to position provided");
        const auto next = ReadPackets(*parser, 3);
        ASSERT_EQ(next.size(), 3u);
        for (size_t i = 0; i < next.size(); ++i) {
            EXPECT_EQ(next[i].size, all[read + i].size) << "packet " << read + i;
            EXPECT_EQ(next[i].pts, all[read + i].pts) << "packet " << read + i;
        }
    }
}

TEST(ReadSeek, ARefusedSeekChangesNothing) {
    // Sources whose timestamps the parser repairs or makes up as it reads: a refused
    // request leaves the repair where it was, so the packets that follow are those that
    // would have come without it.
    const struct {
        const char* file;
        Quilex::Index stream;
        avTime time;
    } cases[] = {
        {"read_raw.dav", 7, ONE_SECOND},          // stream out of range
        {"rw_tags.wma", 0, -ONE_SECOND},          // negative time
        {"rw_tags.wma", 9, 0},                    // stream out of range
        {"read_overlap.avi", 5, 2 * ONE_SECOND},  // stream out of range
        {"read_seek.ts", 1, ONE_SECOND},          // not the stream MPEG-TS seeks on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " stream " + std::to_string(c.stream));
        const std::string path = GeneratedMedia(c.file);
        const auto all = ReadPackets(*OpenParser(path));
        ASSERT_GT(all.size(), 12u);
        auto parser = OpenParser(path);
        const auto head = ReadPackets(*parser, 10);
        EXPECT_NE(SeekFailure<Quilex::Exception>(*parser, c.stream, c.time), "");
        auto rest = ReadPackets(*parser);
        rest.insert(rest.begin(), head.begin(), head.end());
        EXPECT_EQ(rest, all);
    }
}

TEST(ReadSeek, CoverArtIsNeverSought) {
    const std::string path = GeneratedMedia("read_cover.mp3");
    auto reference = OpenParser(path);
    const auto all = ReadPackets(*reference);
    ASSERT_GT(all.size(), 20u);

    auto parser = OpenParser(path);
    const unsigned audio = FirstStreamOfType(*parser, Quilex::MEDIA_TYPE_AUDIO);
    const unsigned cover = FirstStreamOfType(*parser, Quilex::MEDIA_TYPE_VIDEO);
    EXPECT_EQ(parser->GetSeekStream(), audio);

    const auto head = ReadPackets(*parser, 10);
    parser->Seek(cover, 0);
    parser->Seek(cover, 2 * ONE_SECOND);
    const auto next = ReadPackets(*parser, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pts, all[10].pts);
    EXPECT_EQ(next[0].stream, all[10].stream);

    // The audio stream itself seeks.
    parser->Seek(audio, 2 * ONE_SECOND);
    const auto after = ReadPackets(*parser, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(after[0].pts, 2 * ONE_SECOND, ONE_SECOND / 10);
}

TEST(ReadSeek, MadeUpTimestampsRestartFromTheBeginning) {
    // DAV timestamps are rebuilt while reading, so every seek, even to a negative time,
    // rewinds and the rebuilt timeline starts again at 0.
    auto dav = OpenParser(GeneratedMedia("read_raw.dav"));
    for (avTime target : {ONE_SECOND, avTime{-5} * ONE_SECOND}) {
        SCOPED_TRACE(target);
        ReadPackets(*dav, 20);
        dav->Seek(0, target);
        const auto packets = ReadPackets(*dav, 3);
        ASSERT_EQ(packets.size(), 3u);
        EXPECT_EQ(packets[0].pts, 0);
        EXPECT_EQ(packets[2].pts, 80000);
    }

    // An AVI whose audio timestamps were found overlapping is repaired from the first
    // frame on, so it too seeks to the start.
    auto avi = OpenParser(GeneratedMedia("read_overlap.avi"));
    ReadPackets(*avi, 40);
    avi->Seek(avi->GetSeekStream(), 2 * ONE_SECOND);
    const auto packets = ReadPackets(*avi, 2);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].pts, 0);
    EXPECT_EQ(packets[1].pts, 0);
}

TEST(ReadSeek, FirstUntimedPacketAfterASeekCarriesTheSeekTime) {
    // Raw H.264 named .h264 keeps its missing timestamps: only the first packet after a
    // seek (the rewind at open, then an explicit one) stands at the seek time.
    auto parser = OpenParser(GeneratedMedia("read_raw.h264"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            parser->Seek(0, 0);
        }
        const auto packets = ReadPackets(*parser, 30);
        ASSERT_EQ(packets.size(), 30u);
        EXPECT_EQ(packets[0].pts, 0);
        for (size_t i = 1; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i].pts, AV_NOPTS_VALUE) << "packet " << i;
        }
    }
}
