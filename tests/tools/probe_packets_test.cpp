// quilex-probe packets: what IParser::Read delivers, as JSON lines.
#include <gtest/gtest.h>

#include <map>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

std::map<int, std::vector<json>> ByStream(const std::vector<json>& packets) {
    std::map<int, std::vector<json>> streams;
    for (json p : packets) {
        streams[p["stream"].get<int>()].push_back(p);
    }
    return streams;
}

// Every packet of the source comes out once, in the shape the interface fixes, with the
// sizes and key flags ffprobe sees.
TEST(ProbePackets, MatchTheContainersPackets) {
    const std::string path = test::GeneratedMedia("probe_h264_aac.mp4");
    const auto r = probe::Run("packets " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto packets = r.JsonLines();
    for (json p : packets) {
        ASSERT_EQ(p.size(), 7u) << p;
        EXPECT_TRUE(p["stream"].is_number_integer()) << p;
        EXPECT_TRUE(p["type"] == "video" || p["type"] == "audio") << p;
        EXPECT_TRUE(p["pts"].is_number_integer()) << p;
        EXPECT_TRUE(p["dts"].is_number_integer()) << p;
        EXPECT_TRUE(p["duration"].is_number_integer()) << p;
        EXPECT_TRUE(p["size"].is_number_integer()) << p;
        EXPECT_TRUE(p["key"].is_boolean()) << p;
    }
    auto streams = ByStream(packets);
    for (int stream : {0, 1}) {
        SCOPED_TRACE(stream);
        json expected = probe::FFprobe(
            "-select_streams " + std::to_string(stream) + " -show_entries packet=size,flags", path);
        auto got = streams.at(stream);
        ASSERT_EQ(got.size(), expected["packets"].size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]["size"], std::stoi(expected["packets"][i]["size"].get<std::string>()))
                << i;
            EXPECT_EQ(got[i]["key"], expected["packets"][i]["flags"].get<std::string>()[0] == 'K')
                << i;
        }
        EXPECT_EQ(got.front()["type"], stream == 0 ? "video" : "audio");
    }
    // 25 fps video starts at 0 and lasts 2 s (B-frames: look at the smallest pts).
    int64_t minPts = INT64_MAX;
    for (json p : streams.at(0)) {
        minPts = std::min(minPts, p["pts"].get<int64_t>());
        EXPECT_EQ(p["duration"], 40000) << p;
    }
    EXPECT_EQ(minPts, 0);
}

// The TS timestamps wrap at 2^33 ticks about 1 s in; the parser undoes the wrap, so every
// stream runs on from 0 without a jump, and no packet is lost around it.
TEST(ProbePackets, TimestampsIncreaseAcrossTheMpegTsWrap) {
    const std::string path = test::GeneratedMedia("probe_wrap.ts");
    const auto r = probe::Run("packets " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    auto streams = ByStream(r.JsonLines());
    ASSERT_EQ(streams.size(), 2u);
    for (auto& [stream, packets] : streams) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(packets.size(), probe::FFprobePackets(path, stream).count);
        ASSERT_FALSE(packets.empty());
        int64_t previous = INT64_MIN;
        for (json p : packets) {
            ASSERT_TRUE(p["pts"].is_number_integer()) << p;
            const int64_t pts = p["pts"].get<int64_t>();
            EXPECT_GT(pts, previous) << p;
            EXPECT_GE(pts, -1000000) << p;
            EXPECT_LE(pts, 4000000) << p;
            if (p["dts"].is_number_integer()) {
                EXPECT_LE(p["dts"].get<int64_t>(), pts) << p;
            }
            previous = pts;
        }
        EXPECT_LT(std::abs(packets.front()["pts"].get<int64_t>()), 1000000);
        EXPECT_GT(packets.back()["pts"].get<int64_t>(), 2500000);
    }
}

TEST(ProbePackets, LimitStopsEarly) {
    const std::string path = Quote(test::GeneratedMedia("probe_h264_aac.mp4"));
    for (int limit : {0, 1, 7}) {
        const auto r = probe::Run("packets " + path + " --limit " + std::to_string(limit));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.JsonLines().size(), static_cast<size_t>(limit));
    }
}

// Key frames lie every 0.48 s; a seek to 1 s on the video stream starts reading at the
// key frame before it, not at the beginning.
TEST(ProbePackets, SeekMovesTheReadPosition) {
    const std::string path = Quote(test::GeneratedMedia("probe_h264_aac.mp4"));
    const auto r = probe::Run("packets " + path + " --seek 0:1000000");
    ASSERT_EQ(r.status, 0) << r.err;
    auto streams = ByStream(r.JsonLines());
    ASSERT_TRUE(streams.count(0));
    json& first = streams.at(0).front();
    EXPECT_TRUE(first["key"].get<bool>()) << first;
    EXPECT_GT(first["pts"].get<int64_t>(), 400000) << first;
    EXPECT_LE(first["pts"].get<int64_t>(), 1000000) << first;
}

// A seek the library refuses (MPEG-TS seeks only on its seek stream) ends with its error.
// (A negative time never reaches the library: that is a usage error.)
TEST(ProbePackets, RefusedSeekEndsWithTheErrorObject) {
    const std::string path = test::GeneratedMedia("probe_wrap.ts");
    const auto r = probe::Run("packets " + Quote(path) + " --seek 1:1000000");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    json error = r.ErrorJson();
    EXPECT_EQ(error["error"], "Seek @ mpegts: skipping seek with provided index");
    EXPECT_EQ(error["path"], path);
}

}  // namespace

// "-" reads standard input, a pipe that cannot go back: the same streams, durations and
// packets as the file itself (an MP4 whose index follows its samples, a Matroska file
// without cues), and --seek works on it too.
TEST(ProbePackets, StandardInputIsReadLikeTheFile) {
    for (const char* name : {"probe_h264_aac.mp4", "rw_no_cues.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = Quote(test::GeneratedMedia(name));
        const std::string tool = Quote(test::ProbeBinary());
        const auto file = probe::Run("packets " + path);
        const auto piped = probe::RunShell("cat " + path + " | " + tool + " packets -");
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, file.out);

        const auto fileInfo = probe::Run("info " + path).Json();
        const auto pipedInfo = probe::RunShell("cat " + path + " | " + tool + " info -").Json();
        EXPECT_EQ(pipedInfo["path"], "-");
        EXPECT_EQ(pipedInfo["duration"], fileInfo["duration"]);
        EXPECT_EQ(pipedInfo["streams"], fileInfo["streams"]);

        const auto seekFile = probe::Run("packets " + path + " --seek 0:1000000 --limit 3");
        const auto seekPiped =
            probe::RunShell("cat " + path + " | " + tool + " packets - --seek 0:1000000 --limit 3");
        EXPECT_EQ(seekPiped.out, seekFile.out) << seekPiped.err;
    }
}
