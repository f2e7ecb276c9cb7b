// quilex-probe info: the file and stream descriptions, durations and sizes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

// One 25 fps frame: container durations may differ from the nominal length by that much.
constexpr int64_t kFrameUs = 40000;

// The duration options reach the parser. Video lasts 2 s, audio 3 s; the container's
// own duration (3 s) is valid, so the file duration stays whatever the overall mode.
TEST(ProbeInfo, StreamDurationModesFollowTheOptions) {
    const std::string path = test::GeneratedMedia("probe_uneven.mp4");
    struct Case {
        std::string options;
        int64_t videoDuration;
        int64_t audioDuration;
    };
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
        EXPECT_NEAR(info["duration"].get<double>(), 3000000, kFrameUs);
        ASSERT_EQ(info["streams"].size(), 2u);
        EXPECT_NEAR(info["streams"][0]["duration"].get<double>(), c.videoDuration, kFrameUs);
        EXPECT_NEAR(info["streams"][1]["duration"].get<double>(), c.audioDuration, kFrameUs);
    }
}

}  // namespace
