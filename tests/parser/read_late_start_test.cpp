// Files that do not start at 0 (an MP4 offset or edit list, Matroska from ffmpeg and
// from mkvmerge, video starting after the audio, MPEG-TS): their duration, their packets
// and their seeks all use the one timeline the packets are delivered on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "Host/Core/Exception.h"
#include "parser/ParserSupport.h"

using namespace test;
using test::GeneratedMedia;

namespace {

constexpr avTime ONE_FRAME = ONE_SECOND / 25;

struct LateStart {
    const char* file;
    // MPEG-TS seeks to the byte proportional to the time: it lands near the target,
    // not on a given keyframe.
    bool proportional;
    // A seek ahead of what was read takes the keyframe at or after the target (the
    // QuickTime time seek always takes the one at or before it).
    bool forward;
    // The duration is measured from the packets and, by default, is the shortest
    // stream's (FLV, whose declared duration disagrees with its size): where the
    // stream that ends first ends.
    bool measured = false;
};

const LateStart LATE_STARTS[] = {
    {"late_offset.mp4", false, false},     {"late_cut.mp4", false, false},
    {"late_offset.mkv", false, true},      {"late_sync.mkv", false, true},
    {"late_video.flv", false, true, true}, {"late_video.mkv", false, true},
    {"late_start.ts", true, false},        {"late_short_audio.ts", true, false},
    {"late_fragments.mp4", false, false},  {"late_gst.mkv", false, true},
};

// What a reader sees of the whole file from the start: the video stream's keyframes and
// the span of all packets.
struct Delivered {
    unsigned video = 0;
    std::vector<avTime> keyframes;
    avTime start = AV_NOPTS_VALUE;
    avTime end = AV_NOPTS_VALUE;
    // Per stream, where its last packet ends.
    std::map<unsigned, avTime> streamEnds;
};

Delivered ReadWhole(const std::string& path) {
    auto parser = OpenParser(path);
    Delivered d;
    d.video = parser->GetSeekStream();
    for (const PacketRecord& p : ReadPackets(*parser)) {
        if (p.pts == AV_NOPTS_VALUE) {
            continue;
        }
        d.start = d.start == AV_NOPTS_VALUE ? p.pts : std::min(d.start, p.pts);
        d.end = std::max(d.end, p.pts + p.duration);
        avTime& streamEnd = d.streamEnds.try_emplace(p.stream, p.pts + p.duration).first->second;
        streamEnd = std::max(streamEnd, p.pts + p.duration);
        if (p.stream == d.video && p.key) {
            d.keyframes.push_back(p.pts);
        }
    }
    std::sort(d.keyframes.begin(), d.keyframes.end());
    return d;
}

avTime LastKeyframeAtOrBefore(const Delivered& d, avTime t) {
    auto after = std::upper_bound(d.keyframes.begin(), d.keyframes.end(), t);
    return after == d.keyframes.begin() ? d.keyframes.front() : *(after - 1);
}

avTime FirstKeyframeAtOrAfter(const Delivered& d, avTime t) {
    auto at = std::lower_bound(d.keyframes.begin(), d.keyframes.end(), t);
    return at == d.keyframes.end() ? LastKeyframeAtOrBefore(d, t) : *at;
}

// The first video packet from where the parser stands.
PacketRecord NextVideoPacket(Quilex::Proc::IParser& parser, unsigned video) {
    while (SP<Quilex::IDataPacket> packet = parser.Read()) {
        if (packet->GetStreamIndex() == video && packet->GetPts() != AV_NOPTS_VALUE) {
            return Record(*packet);
        }
    }
    return {};
}

// Reads until a video packet at or after `t` has come.
void ReadPast(Quilex::Proc::IParser& parser, unsigned video, avTime t) {
    for (PacketRecord p = NextVideoPacket(parser, video); p.pts != AV_NOPTS_VALUE && p.pts < t;
         p = NextVideoPacket(parser, video)) {
    }
}

}  // namespace

TEST(ReadLateStart, DurationIsTheSpanOfTheDeliveredPackets) {
    for (const LateStart& c : LATE_STARTS) {
        SCOPED_TRACE(c.file);
        const Delivered d = ReadWhole(GeneratedMedia(c.file));
        ASSERT_FALSE(d.keyframes.empty());
        // Every stream moves by the same container start: the first packet is at 0 (an
        // AAC priming packet a frame before it), the first picture too unless the
        // video starts later.
        EXPECT_NEAR(d.start, 0, ONE_FRAME);
        avTime expected = d.end - d.start;
        if (c.measured) {
            expected =
                std::min_element(d.streamEnds.begin(), d.streamEnds.end(), [](auto a, auto b) {
                    return a.second < b.second;
                })->second;
        }
        EXPECT_NEAR(OpenParser(GeneratedMedia(c.file))->GetDuration(), expected, ONE_FRAME);
    }
}

TEST(ReadLateStart, SeeksLandOnTheDeliveredTimeline) {
    for (const LateStart& c : LATE_STARTS) {
        const std::string path = GeneratedMedia(c.file);
        const Delivered d = ReadWhole(path);
        ASSERT_GE(d.keyframes.size(), 5u) << c.file;
        const avTime duration = OpenParser(path)->GetDuration();
        // 10 %, 50 % and inside the last group of pictures.
        const avTime targets[] = {duration / 10, duration / 2, d.keyframes.back() + ONE_SECOND / 2};
        for (avTime target : targets) {
            // Where the reader stands before the seek: right after opening, past the
            // target, and at the first picture.
            enum class Before { Opened, PastTarget, BeforeTarget };
            for (Before before : {Before::Opened, Before::PastTarget, Before::BeforeTarget}) {
                SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(target) + ", case " +
                             std::to_string(static_cast<int>(before)));
                auto parser = OpenParser(path);
                if (before == Before::PastTarget) {
                    ReadPast(*parser, d.video, target + ONE_SECOND / 2);
                } else if (before == Before::BeforeTarget) {
                    NextVideoPacket(*parser, d.video);
                }
                try {
                    parser->Seek(d.video, target);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "the seek failed: " << Quilex::Core::GetDescription(e);
                    continue;
                }
                const PacketRecord landed = NextVideoPacket(*parser, d.video);
                if (landed.pts == AV_NOPTS_VALUE) {
                    ADD_FAILURE() << "nothing to read after the seek";
                    continue;
                }
                if (c.proportional) {
                    EXPECT_LE(std::llabs(landed.pts - target), ONE_SECOND + ONE_SECOND / 2);
                    continue;
                }
                EXPECT_TRUE(landed.key);
                const bool ahead = before == Before::BeforeTarget && c.forward;
                EXPECT_EQ(landed.pts, ahead ? FirstKeyframeAtOrAfter(d, target)
                                            : LastKeyframeAtOrBefore(d, target));
            }
        }
    }
}
