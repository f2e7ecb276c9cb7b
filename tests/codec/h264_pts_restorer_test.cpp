// Presentation-time restoration for streams whose B pictures are not references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using h264test::Bytes;
using Quilex::SP;

namespace {

constexpr int64_t NO_PTS = AV_NOPTS_VALUE;

// An Annex B packet with one slice of `type` ('I', 'P', 'B'; anything else: an SEI only).
SP<const Quilex::IDataPacket> Picture(char type, int64_t dts, int64_t duration = 1,
                                      int64_t pts = NO_PTS) {
    h264test::BitWriter w;
    w.Ue(0);  // first_mb_in_slice
    w.Ue(type == 'I' ? 7 : type == 'P' ? 5 : 6);
    const uint8_t header = type == 'I' ? 0x65 : type == 'P' ? 0x41 : 0x01;
    const Bytes unit = type == 'I' || type == 'P' || type == 'B'
                           ? h264test::Concat({{header}, w.Finish()})
                           : Bytes{0x06, 0x05, 0x01, 0x80};
    return h264test::MakePacket(h264test::AnnexB({unit}), type == 'I', pts, dts, duration);
}

std::vector<std::pair<SP<const Quilex::IDataPacket>, cp::ExternalTS>> PullAll(cp::IPTSRestorer& r) {
    std::vector<std::pair<SP<const Quilex::IDataPacket>, cp::ExternalTS>> out;
    for (auto entry = r.Pull(); entry.first; entry = r.Pull()) {
        out.push_back(entry);
    }
    return out;
}

}  // namespace

TEST(H264PTSRestorer, ReordersGroupsOfReferenceAndBPictures) {
    // Decoding order I P B B P B B, decoding times 0..6, one frame each: the B pictures
    // are shown as they are decoded, a reference when the next one is decoded.
    const char types[] = {'I', 'P', 'B', 'B', 'P', 'B', 'B'};
    const std::vector<int64_t> expectedPts{1, 4, 2, 3, 7, 5, 6};
    // How many packets come out after each push (and after the final null).
    const std::vector<size_t> released{0, 1, 0, 0, 3, 0, 0, 3};

    cp::H264PTSRestorer restorer(false, 4);
    std::vector<SP<const Quilex::IDataPacket>> pushed;
    std::vector<int64_t> pts;
    for (size_t i = 0; i <= 7; ++i) {
        SP<const Quilex::IDataPacket> packet =
            i < 7 ? Picture(types[i], static_cast<int64_t>(i)) : nullptr;
        if (packet) {
            pushed.push_back(packet);
        }
        restorer.Push(packet);
        const auto out = PullAll(restorer);
        EXPECT_EQ(out.size(), released[i]) << "after push " << i;
        for (const auto& [p, ts] : out) {
            EXPECT_EQ(p, pushed[pts.size()]) << "packets leave in push order";
            EXPECT_EQ(ts.dts, static_cast<int64_t>(pts.size()));
            pts.push_back(ts.pts);
        }
    }
    EXPECT_EQ(pts, expectedPts);
}

TEST(H264PTSRestorer, MissingDecodingTimes) {
    struct Step {
        char type;
        int64_t dts;
        int64_t duration;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;  // then a final null push
        std::vector<cp::ExternalTS> expected;
    };
    const Case cases[] = {
        // The closing P has no time: 10 + 3 x 2 = 16, when the group's I is shown; at the
        // end the P itself is shown at 16 + 2.
        {"next reference without dts",
         {{'I', 10, 2}, {'B', 12, 2}, {'B', 14, 2}, {'P', NO_PTS, 2}},
         {{16, 10}, {12, 12}, {14, 14}, {18, 16}}},
        // An entry without dts gets one from the closing time: 16 - (3 - 1) x 2 = 12.
        {"B without dts",
         {{'I', 10, 2}, {'B', NO_PTS, 2}, {'B', 14, 2}, {'P', 16, 2}},
         {{16, 10}, {12, 12}, {14, 14}, {18, 16}}},
        // The first known dts is counted forward from where it stands.
        {"only a late entry knows its time",
         {{'I', NO_PTS, 2}, {'B', NO_PTS, 2}, {'B', 14, 2}, {'P', NO_PTS, 2}},
         {{16, 10}, {12, 12}, {14, 14}, {18, 16}}},
        // Nothing known at all: the times stay unknown instead of being computed from the
        // marker.
        {"no dts anywhere",
         {{'I', NO_PTS, 2}, {'B', NO_PTS, 2}, {'P', NO_PTS, 2}},
         {{NO_PTS, NO_PTS}, {NO_PTS, NO_PTS}, {NO_PTS, NO_PTS}}},
        // A stream that starts with B pictures: they are queued whatever their type, and
        // shown at their own decoding time when the first reference arrives.
        {"leading B pictures",
         {{'B', 0, 1}, {'B', 1, 1}, {'I', 2, 1}, {'P', 3, 1}},
         {{0, 0}, {1, 1}, {3, 2}, {4, 3}}},
        // A packet without slices counts as non-B and closes the group.
        {"packet without slices",
         {{'I', 0, 1}, {'B', 1, 1}, {'S', 2, 1}, {'B', 3, 1}},
         {{2, 0}, {1, 1}, {4, 2}, {3, 3}}},
    };
    for (const auto& c : cases) {
        cp::H264PTSRestorer restorer(false, 4);
        for (const auto& s : c.steps) {
            restorer.Push(Picture(s.type, s.dts, s.duration));
        }
        restorer.Push(nullptr);
        const auto out = PullAll(restorer);
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].second.pts, c.expected[i].pts) << c.name << " #" << i;
            EXPECT_EQ(out[i].second.dts, c.expected[i].dts) << c.name << " #" << i;
        }
    }
}

TEST(H264PTSRestorer, EmptyStatesResetAndErrors) {
    cp::H264PTSRestorer restorer(true, 4);
    auto none = restorer.Pull();
    EXPECT_EQ(none.first, nullptr);
    EXPECT_EQ(none.second.pts, 0);
    EXPECT_EQ(none.second.dts, 0);
    restorer.Push(nullptr);
    EXPECT_EQ(restorer.Pull().first, nullptr);

    // Length-prefixed payloads: an I, then a packet whose length field lies.
    const Bytes slice{0x65, 0x88, 0x80};
    const auto good =
        h264test::MakePacket(h264test::Concat({{0, 0, 0, 3}, slice}), true, NO_PTS, 0, 1);
    const auto bad =
        h264test::MakePacket(h264test::Concat({{0, 0, 0, 9}, slice}), false, NO_PTS, 1, 1);
    restorer.Push(good);
    EXPECT_THROW(restorer.Push(bad), std::logic_error);
    // The failed push changed nothing: the I is still pending and comes out alone.
    restorer.Push(nullptr);
    {
        const auto out = PullAll(restorer);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].first, good);
    }

    // Reset drops everything, pending or ready, and the restorer starts over.
    restorer.Push(good);
    restorer.Push(good);
    restorer.Push(good);
    restorer.Reset();
    EXPECT_EQ(restorer.Pull().first, nullptr);
    restorer.Push(nullptr);
    EXPECT_EQ(restorer.Pull().first, nullptr);
    // Only the caller's references remain.
    EXPECT_EQ(good->GetRefCount(), 1);
}

// libx264 with two non-reference B pictures between references: the restored times must
// be the container's, in both framings.
TEST(H264PTSRestorer, RealStreamMatchesContainerTimes) {
    const std::string path = test::GeneratedMedia("h264_bframes_320x240.mp4");
    if (path.empty()) {
        return;
    }
    for (const bool mp4 : {true, false}) {
        SCOPED_TRACE(mp4 ? "length-prefixed" : "Annex B");
        h264test::VideoFile file(path);
        ASSERT_TRUE(file.ok());
        const Bytes avcc = file.Extradata();
        const size_t lengthSize = cp::GetAvccNALULengthSize(avcc.data(), avcc.size());
        ASSERT_EQ(lengthSize, 4u);
        cp::H264PTSRestorer restorer(mp4, lengthSize);
        std::vector<int64_t> containerPts;
        std::vector<int64_t> restoredPts;
        size_t bPictures = 0;
        auto drain = [&] {
            for (auto entry = restorer.Pull(); entry.first; entry = restorer.Pull()) {
                restoredPts.push_back(entry.second.pts);
                EXPECT_EQ(entry.second.dts, entry.first->GetDts());
            }
        };
        while (auto packet = file.Next()) {
            if (!mp4) {
                cp::InplaceConvertMP4ToAnnexB(packet, lengthSize);
            }
            containerPts.push_back(packet->GetPts());
            bPictures += cp::GetH264Type(packet, mp4, lengthSize).second == cp::H264_SLICE_TYPE_B;
            restorer.Push(packet);
            drain();
        }
        restorer.Push(nullptr);
        drain();
        EXPECT_GT(bPictures, 10u) << "the stream should have B pictures";
        EXPECT_EQ(restoredPts, containerPts);
    }
}
