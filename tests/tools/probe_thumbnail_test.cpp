// quilex-probe thumbnail: pictures equal to the frames ffmpeg shows at the same times,
// at the display aspect, deinterlaced; contact sheets with their frames at evenly spread
// times; cover pictures for audio files; clear refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

// PSNR in dB (average over the planes) of `picture` against the frame ffmpeg produces
// from `reference` with `referenceArgs` (input options) and `filters`, scaled to the
// picture's size. A missing figure counts as 0.
double Psnr(const std::string& picture, const std::string& referenceArgs,
            const std::string& reference, const std::string& filters) {
    // The picture is input 0 and the reference input 1. The reference options stand between the
    // two inputs, so a seek applies to the reference alone. scale2ref resizes the reference to the
    // picture's size and passes the picture through, because psnr needs equal sizes. The output is
    // discarded; the figure is read from ffmpeg's log on stderr, so the log level must not be
    // lowered here.
    const auto r =
        probe::RunShell("ffmpeg -hide_banner -nostdin -i " + Quote(picture) + " " + referenceArgs +
                        " -i " + Quote(reference) + " -frames:v 1 -lavfi \"[1:v]" + filters +
                        "[ref];[ref][0:v]scale2ref=flags=bicubic[r][p];[p][r]psnr=shortest=1\" "
                        "-f null -");
    std::smatch match;
    // ASSERT can't be used in a function that returns a value, so the failure is recorded and 0
    // returned. The recorded failure matters for callers that expect a low figure, which 0 would
    // satisfy.
    if (!std::regex_search(r.err, match, std::regex("average:([0-9.]+|inf)"))) {
        ADD_FAILURE() << "no PSNR from ffmpeg:\n" << r.err;
        return 0;
    }
    // ffmpeg reports "inf" for identical pictures. 100 stands in for it, which keeps sums and
    // comparisons of the result finite.
    return match[1] == "inf" ? 100 : std::stod(match[1]);
}

// Width and height of a picture file, as ffprobe reads them.
std::pair<int, int> PictureSize(const std::string& path) {
    const json info = probe::FFprobe("-show_entries stream=width,height", path);
    const json& stream = info["streams"][0];
    return {stream["width"].get<int>(), stream["height"].get<int>()};
}

// The options are passed on unquoted so that one string can hold several of them, as in "--at 50%
// --width 160". The medium is a name among the generated media, while the output is a full path.
probe::Result Thumbnail(const std::string& medium, const std::string& output,
                        const std::string& options) {
    return probe::Run("thumbnail " + Quote(test::GeneratedMedia(medium)) + " --output " +
                      Quote(output) + " " + options);
}

TEST(ProbeThumbnail, EqualsTheFrameFFmpegExtractsAtTheSameTimeAtTheRequestedWidth) {
    const std::string dir = probe::ScratchDir("thumbnail-psnr");
    const std::string png = dir + "/half.png";
    const auto r = Thumbnail("thumb_testsrc.mp4", png, "--at 50% --width 160");
    ASSERT_EQ(r.status, 0) << r.err;
    const json result = r.Json();
    // Times are in microseconds: half of the 10 s clip is 5000000, the same moment as "-ss 5"
    // below.
    EXPECT_EQ(result["time"], 5000000);
    EXPECT_EQ(result["width"], 160);
    EXPECT_EQ(result["height"], 120);
    EXPECT_EQ(PictureSize(png), std::make_pair(160, 120));
    EXPECT_GT(Psnr(png, "-ss 5", test::GeneratedMedia("thumb_testsrc.mp4"), "null"), 35);
    // A second later the picture differs: the comparison tells times apart.
    EXPECT_LT(Psnr(png, "-ss 6", test::GeneratedMedia("thumb_testsrc.mp4"), "null"), 35);
}

TEST(ProbeThumbnail, KeepsTheDisplayAspect) {
    const std::string dir = probe::ScratchDir("thumbnail-aspect");
    // 720x480 stored, shown at 16:9.
    ASSERT_EQ(Thumbnail("text_film.mkv", dir + "/full.png", "").status, 0);
    // The height stays as stored and the width follows the display aspect: 480 * 16 / 9 = 853.3,
    // so 853. With the width given instead, the height follows: 320 * 9 / 16 = 180.
    EXPECT_EQ(PictureSize(dir + "/full.png"), std::make_pair(853, 480));
    ASSERT_EQ(Thumbnail("text_film.mkv", dir + "/small.png", "--width 320").status, 0);
    EXPECT_EQ(PictureSize(dir + "/small.png"), std::make_pair(320, 180));
}

TEST(ProbeThumbnail, InterlacedSourceShowsNoCombing) {
    const std::string dir = probe::ScratchDir("thumbnail-interlaced");
    const std::string png = dir + "/interlaced.png";
    const std::string source = test::GeneratedMedia("thumb_interlaced.mpg");
    const auto r = Thumbnail("thumb_interlaced.mpg", png, "--at 50%");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Json()["time"], 1000000);
    EXPECT_EQ(PictureSize(png), std::make_pair(768, 576));  // 4:3
    // The same source frame is compared twice, once deinterlaced by yadif and once untouched. The
    // picture must be at least 3 dB closer to the first, since a minimum figure alone could also
    // be met by a combed picture.
    const double deinterlaced = Psnr(png, "-ss 1", source, "yadif");
    const double combed = Psnr(png, "-ss 1", source, "null");
    EXPECT_GT(deinterlaced, 30);
    EXPECT_GT(deinterlaced, combed + 3) << "the picture looks like the combed frame";
}

TEST(ProbeThumbnail, SheetHasTwelveFramesAtEvenlySpreadTimes) {
    const std::string dir = probe::ScratchDir("thumbnail-sheet");
    const std::string png = dir + "/sheet.png";
    const std::string source = test::GeneratedMedia("thumb_testsrc.mp4");
    // 4x3 asks for twelve tiles. The tile size and positions are read from the JSON result below
    // and not assumed, so gaps between the tiles don't matter to the test.
    const auto r = Thumbnail("thumb_testsrc.mp4", png, "--sheet 4x3 --width 980");
    ASSERT_EQ(r.status, 0) << r.err;
    const json sheet = r.Json();
    EXPECT_EQ(PictureSize(png),
              std::make_pair(sheet["width"].get<int>(), sheet["height"].get<int>()));
    // Must stop the test on a mismatch, as the loop below indexes frames 0 to 11.
    ASSERT_EQ(sheet["frames"].size(), 12u);
    const int tileWidth = sheet["tile_width"];
    const int tileHeight = sheet["tile_height"];
    // Cross-multiplied 4:3, so the check is exact in integers: a tile of 240 x 180 gives 720 on
    // both sides.
    EXPECT_EQ(tileWidth * 3, tileHeight * 4);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const json& frame = sheet["frames"][i];
        // The middle of each twelfth of 10 s; the first 25 fps frame at or after it.
        const double middle = (i + 0.5) * 10.0 / 12;
        const double time = frame["time"].get<double>() / 1e6;
        // For i = 0 the middle is 0.5 * 10 / 12 = 0.4167 s. Frames are 0.04 s apart, at 0.40 and
        // 0.44, so 0.44 is expected. The small tolerance absorbs rounding to whole microseconds.
        EXPECT_GE(time, middle - 1e-6);
        EXPECT_LT(time, middle + 0.04);
        // The tile is that frame.
        const std::string tile = dir + "/tile" + std::to_string(i) + ".png";
        // Cuts the tile into its own file, as crop=width:height:x:y, because Psnr compares whole
        // pictures. If this fails there is nothing to compare, hence ASSERT.
        ASSERT_EQ(probe::RunShell("ffmpeg -hide_banner -loglevel error -nostdin -y -i " +
                                  Quote(png) + " -vf crop=" + std::to_string(tileWidth) + ":" +
                                  std::to_string(tileHeight) + ":" +
                                  std::to_string(frame["x"].get<int>()) + ":" +
                                  std::to_string(frame["y"].get<int>()) + " " + Quote(tile))
                      .status,
                  0);
        char at[32];
        // Milliseconds are exact enough, since frames at 25 fps fall on multiples of 40 ms.
        std::snprintf(at, sizeof(at), "-ss %.3f", time);
        EXPECT_GT(Psnr(tile, at, source, "null"), 30);
    }
}

TEST(ProbeThumbnail, AudioGivesItsCoverPictureOrARefusal) {
    const std::string dir = probe::ScratchDir("thumbnail-audio");
    // A position is accepted for an audio file too, and the result is marked as a cover.
    const auto cover = Thumbnail("describe_cover.mp3", dir + "/cover.png", "--at 50%");
    ASSERT_EQ(cover.status, 0) << cover.err;
    EXPECT_EQ(cover.Json()["cover"], true);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/cover.png"));

    const auto none = Thumbnail("describe_mono.mp3", dir + "/none.png", "");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    // rfind with position 0 can only match at the start, so this tests for a prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(none.ErrorJson()["error"].get<std::string>().rfind("No video stream", 0), 0u);
    // A refusal must not leave an empty or partial output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/none.png"));
}

TEST(ProbeThumbnail, BadOptionsAreUsageErrorsAndAnExistingOutputIsKept) {
    const std::string dir = probe::ScratchDir("thumbnail-usage");
    const std::string existing = dir + "/existing.png";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool runs.
    std::ofstream(existing) << "keep";
    // x.png is not created beforehand, so the status can't come from an existing output. The cases
    // cover values out of range, text that is no number, and a sheet without its second dimension.
    for (const std::string options : {"--at 101%", "--at -1", "--at soon", "--sheet 0x3",
                                      "--sheet 4", "--sheet 21x1", "--width 0", "--width 99999"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(Thumbnail("thumb_testsrc.mp4", dir + "/x.png", options).status, 1);
    }
    EXPECT_EQ(Thumbnail("thumb_testsrc.mp4", existing, "").status, 1);
    EXPECT_EQ(probe::ReadText(existing), "keep");
    EXPECT_EQ(Thumbnail("thumb_testsrc.mp4", existing, "--force").status, 0);
    // Only shows that the file was replaced; whether the picture is right is left to the other
    // tests.
    EXPECT_NE(probe::ReadText(existing), "keep");
}

}  // namespace

namespace {

TEST(ProbeThumbnail, WorksOnADvdTitle) {
    const std::string dir = probe::ScratchDir("thumbnail-dvd");
    const std::string disc = test::GeneratedMediaDir() + "/dvd_disc";  // a folder
    // Checked first so that a missing disc folder shows up as such and not as a failed thumbnail.
    ASSERT_TRUE(std::filesystem::is_directory(disc + "/VIDEO_TS")) << disc;
    const std::string png = dir + "/title.png";
    const auto r = probe::Run("thumbnail " + Quote("dvd://" + disc + ":title=1") + " --output " +
                              Quote(png) + " --width 320");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PictureSize(png), std::make_pair(320, 180));  // authored 16:9
}

}  // namespace
