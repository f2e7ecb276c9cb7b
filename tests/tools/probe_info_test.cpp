// quilex-probe info: the file and stream descriptions, durations and sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

// One 25 fps frame: container durations may differ from the nominal length by that much.
constexpr int64_t FRAME_US = 40000;

// The ASSERTs guard what follows them: a failed run ends the test before its output is parsed, and
// a wrong stream count ends it before streams 0 and 1 are indexed. The EXPECTs are independent, so
// one run can report several wrong fields.
TEST(ProbeInfo, DescribesAnMp4WithH264AndAac) {
    const std::string path = test::GeneratedMedia("probe_h264_aac.mp4");
    const auto r = probe::Run("info " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    json info = r.Json();

    EXPECT_EQ(info["path"], path);
    EXPECT_EQ(info["size"], std::filesystem::file_size(path));
    // Durations are in microseconds: 2 s is 2000000, and with FRAME_US of slack anything from
    // 1960000 to 2040000 passes.
    EXPECT_NEAR(info["duration"].get<double>(), 2000000, FRAME_US);
    EXPECT_EQ(info["format"]["container"], "mp4");
    EXPECT_EQ(info["format"]["format_file_size"], std::filesystem::file_size(path));

    ASSERT_EQ(info["streams"].size(), 2u);
    // A reference into info, not a copy. Indexing a non-const json object with an absent key
    // yields null, so a field missing from the description fails its comparison instead of ending
    // the test.
    json& video = info["streams"][0];
    EXPECT_EQ(video["index"], 0);
    EXPECT_EQ(video["type"], "video");
    EXPECT_EQ(video["description"]["codec_id"], "h264");
    EXPECT_EQ(video["description"]["width"], 160);
    EXPECT_EQ(video["description"]["height"], 120);
    // The rate is a fraction held as text, so the number 25 or an unreduced "50/2" would not
    // match.
    EXPECT_EQ(video["description"]["fps"], "25/1");
    EXPECT_TRUE(video["description"]["bitrate"].is_number());

    json& audio = info["streams"][1];
    EXPECT_EQ(audio["index"], 1);
    EXPECT_EQ(audio["type"], "audio");
    EXPECT_EQ(audio["description"]["codec_id"], "aac");
    EXPECT_EQ(audio["description"]["sample_rate"], 48000);
    EXPECT_EQ(audio["description"]["channels"], 1);
    // Only the type is checked here; the values are compared in
    // StreamDurationModesFollowTheOptions.
    for (json stream : info["streams"]) {
        EXPECT_TRUE(stream["duration"].is_number_integer()) << stream;
    }
    EXPECT_TRUE(info["seek_stream"].is_number_integer());
    EXPECT_LT(info["seek_stream"].get<int>(), 2);
}

// Other containers and stream types, and the charset option of text subtitle files.
TEST(ProbeInfo, DescribesOtherSources) {
    struct Case {
        std::string file;
        std::string options;
        std::string container;
        // In the order the tool lists them: entry i is compared with stream i.
        std::vector<std::pair<std::string, std::string>> streams;  // type, codec_id
    };
    // The subtitle file comes twice so that its two runs differ only in --charset.
    const Case cases[] = {
        {"probe_wrap.ts", "", "mpegts", {{"video", "mpeg2video"}, {"audio", "mp2"}}},
        {"probe_hevc.mp4", "", "mp4", {{"video", "hevc"}}},
        {"probe_adts.aac", "", "aac", {{"audio", "aac"}}},
        {"probe_subtitle.srt", "", "srt", {{"text_subtitle", "subrip"}}},
        {"probe_subtitle.srt", "--charset CP1252", "srt", {{"text_subtitle", "subrip"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.options);
        const std::string path = test::GeneratedMedia(c.file);
        const auto r = probe::Run("info " + Quote(path) + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        json info = r.Json();
        EXPECT_EQ(info["format"]["container"], c.container);
        // A loose lower bound of 0.9 s serves all the sources, whatever their exact lengths.
        EXPECT_GT(info["duration"].get<int64_t>(), 900000);
        // Has to stop the test on a mismatch, because the loop below indexes the tool's streams by
        // the expected count.
        ASSERT_EQ(info["streams"].size(), c.streams.size());
        for (size_t i = 0; i < c.streams.size(); ++i) {
            EXPECT_EQ(info["streams"][i]["type"], c.streams[i].first);
            EXPECT_EQ(info["streams"][i]["description"]["codec_id"], c.streams[i].second);
        }
        if (c.file == "probe_subtitle.srt") {
            EXPECT_EQ(info["streams"][0]["description"]["charset_encoding"],
                      c.options.empty() ? "ASCII" : "CP1252");
        }
    }
}

// The duration options reach the parser. Video lasts 2 s, audio 3 s; the container's
// own duration (3 s) is valid, so the file duration stays whatever the overall mode.
TEST(ProbeInfo, StreamDurationModesFollowTheOptions) {
    const std::string path = test::GeneratedMedia("probe_uneven.mp4");
    struct Case {
        std::string options;
        int64_t videoDuration;
        int64_t audioDuration;
    };
    // Rows with modes 0 and 2 expect 3 s for both streams, mode 1 expects 2 s for both, and mode 3
    // gives each stream its own length. The last row repeats mode 3 to cover the --option=value
    // spelling.
    const Case cases[] = {
        {"", 3000000, 3000000},
        {"--stream-duration 0 --overall-duration longest", 3000000, 3000000},
        {"--stream-duration 1", 2000000, 2000000},
        {"--stream-duration 2 --overall-duration unknown", 3000000, 3000000},
        {"--stream-duration 3", 2000000, 3000000},
        {"--stream-duration=3 --overall-duration=shortest", 2000000, 3000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto r = probe::Run("info " + Quote(path) + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        json info = r.Json();
        // The same 3 s is expected in every row: under "shortest", a file duration of 2 s would
        // miss by 1000000, far beyond the 40000 allowed.
        EXPECT_NEAR(info["duration"].get<double>(), 3000000, FRAME_US);
        ASSERT_EQ(info["streams"].size(), 2u);
        EXPECT_NEAR(info["streams"][0]["duration"].get<double>(), c.videoDuration, FRAME_US);
        EXPECT_NEAR(info["streams"][1]["duration"].get<double>(), c.audioDuration, FRAME_US);
    }
}

}  // namespace
