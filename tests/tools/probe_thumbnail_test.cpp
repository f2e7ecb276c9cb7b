// quilex-probe thumbnail: pictures equal to the frames ffmpeg shows at the same times,
// at the display aspect, upright, deinterlaced; key frames by default, blank ones passed
// over; contact sheets with their frames spread over the video's own span, none twice;
// PNG or JPEG by the file name; cover pictures for audio files; clear refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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
    const auto r = Thumbnail("thumb_interlaced.mpg", png, "--at 50% --exact");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Json()["time"], 1000000);
    EXPECT_EQ(PictureSize(png), std::make_pair(768, 576));  // 4:3
    const double deinterlaced = Psnr(png, "-ss 1", source, "yadif");
    const double combed = Psnr(png, "-ss 1", source, "null");
    EXPECT_GT(deinterlaced, 30);
    EXPECT_GT(deinterlaced, combed + 3) << "the picture looks like the combed frame";
}

TEST(ProbeThumbnail, SheetHasTwelveFramesAtEvenlySpreadTimes) {
    const std::string dir = probe::ScratchDir("thumbnail-sheet");
    const std::string png = dir + "/sheet.png";
    const std::string source = test::GeneratedMedia("thumb_testsrc.mp4");
    const auto r = Thumbnail("thumb_testsrc.mp4", png, "--sheet 4x3 --width 980 --exact");
    ASSERT_EQ(r.status, 0) << r.err;
    const json sheet = r.Json();
    EXPECT_EQ(PictureSize(png),
              std::make_pair(sheet["width"].get<int>(), sheet["height"].get<int>()));
    ASSERT_EQ(sheet["frames"].size(), 12u);
    const int tileWidth = sheet["tile_width"];
    const int tileHeight = sheet["tile_height"];
    EXPECT_EQ(tileWidth * 3, tileHeight * 4);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const json& frame = sheet["frames"][i];
        // The middle of each twelfth of 10 s; the first 25 fps frame at or after it.
        const double middle = (i + 0.5) * 10.0 / 12;
        const double time = frame["time"].get<double>() / 1e6;
        EXPECT_GE(time, middle - 1e-6);
        EXPECT_LT(time, middle + 0.04);
        // The tile is that frame.
        const std::string tile = dir + "/tile" + std::to_string(i) + ".png";
        ASSERT_EQ(probe::RunShell("ffmpeg -hide_banner -loglevel error -nostdin -y -i " +
                                  Quote(png) + " -vf crop=" + std::to_string(tileWidth) + ":" +
                                  std::to_string(tileHeight) + ":" +
                                  std::to_string(frame["x"].get<int>()) + ":" +
                                  std::to_string(frame["y"].get<int>()) + " " + Quote(tile))
                      .status,
                  0);
        char at[32];
        std::snprintf(at, sizeof(at), "-ss %.3f", time);
        EXPECT_GT(Psnr(tile, at, source, "null"), 30);
    }
}

TEST(ProbeThumbnail, AudioGivesItsCoverPictureOrARefusal) {
    const std::string dir = probe::ScratchDir("thumbnail-audio");
    const auto cover = Thumbnail("describe_cover.mp3", dir + "/cover.png", "--at 50%");
    ASSERT_EQ(cover.status, 0) << cover.err;
    EXPECT_EQ(cover.Json()["cover"], true);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/cover.png"));

    const auto none = Thumbnail("describe_mono.mp3", dir + "/none.png", "");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.ErrorJson()["error"].get<std::string>().rfind("No video stream", 0), 0u);
    EXPECT_EQ(none.ErrorJson()["code"], 43);
    EXPECT_FALSE(std::filesystem::exists(dir + "/none.png"));
}

TEST(ProbeThumbnail, BadOptionsAreUsageErrorsAndAnExistingOutputIsKept) {
    const std::string dir = probe::ScratchDir("thumbnail-usage");
    const std::string existing = dir + "/existing.png";
    std::ofstream(existing) << "keep";
    for (const std::string options :
         {"--at 101%", "--at -1", "--at soon", "--at 1:60", "--at 1::3", "--at 1:-3", "--at 1.5:00",
          "--at 1:2:3:4", "--at :30", "--sheet 0x3", "--sheet 4", "--sheet 21x1", "--width 0",
          "--width 99999"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(Thumbnail("thumb_testsrc.mp4", dir + "/x.png", options).status, 1);
    }
    EXPECT_EQ(Thumbnail("thumb_testsrc.mp4", existing, "").status, 1);
    EXPECT_EQ(probe::ReadText(existing), "keep");
    EXPECT_EQ(Thumbnail("thumb_testsrc.mp4", existing, "--force").status, 0);
    EXPECT_NE(probe::ReadText(existing), "keep");
}

// A phone's video turned or mirrored by its display matrix (or by the H.264 stream's own
// display orientation message, mirrored too) comes out upright: the same picture as ffmpeg's
// frame turned by hand, at the upright size, in a single picture and in a sheet's tiles.
TEST(ProbeThumbnail, RotatedVideoIsShownUpright) {
    const std::string dir = probe::ScratchDir("thumbnail-upright");
    struct Case {
        const char* medium;
        const char* turn;  // the ffmpeg filters that show the stored picture upright
        std::pair<int, int> size;
    };
    for (const Case& c : {Case{"thumb_rotate90.mp4", "transpose=clock", {240, 320}},
                          Case{"thumb_rotate180.mp4", "hflip,vflip", {320, 240}},
                          Case{"thumb_rotate270.mp4", "transpose=cclock", {240, 320}},
                          // A front camera's mirror: the rotation alone (180) would turn it.
                          Case{"thumb_mirror.mp4", "hflip", {320, 240}},
                          Case{"thumb_orientation_sei.mkv", "transpose=cclock_flip", {240, 320}}}) {
        SCOPED_TRACE(c.medium);
        const std::string png = dir + "/" + c.medium + ".png";
        const auto r = Thumbnail(c.medium, png, "--at 1");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.Json()["time"], 1000000);
        EXPECT_EQ(PictureSize(png), c.size);
        const std::string source = test::GeneratedMedia(c.medium);
        EXPECT_GT(Psnr(png, "-noautorotate -ss 1", source, c.turn), 35);
        EXPECT_LT(Psnr(png, "-noautorotate -ss 1", source, "null"), 20) << "not turned";

        const auto sheet = Thumbnail(c.medium, dir + "/sheet.png", "--sheet 2x1 --force");
        ASSERT_EQ(sheet.status, 0) << sheet.err;
        EXPECT_EQ(
            std::make_pair(sheet.Json()["tile_width"].get<int>(),
                           sheet.Json()["tile_height"].get<int>()),
            c.size.first < c.size.second ? std::make_pair(240, 320) : std::make_pair(240, 180));
    }
}

// By default the key frame nearest the time is taken (8 s of a stream with key frames
// every 5 s: the one at 10 s); --exact takes the picture at 8 s. Both are ffmpeg's frame
// at that time.
TEST(ProbeThumbnail, TakesTheNearestKeyFrameUnlessExact) {
    const std::string dir = probe::ScratchDir("thumbnail-keyframe");
    const std::string source = test::GeneratedMedia("thumb_long_gop.mp4");
    for (const auto& [options, time] :
         {std::make_pair("--at 40%", 10000000), std::make_pair("--at 40% --exact", 8000000),
          std::make_pair("--at 0:06", 5000000),
          std::make_pair("--at 0:00:06.5 --exact", 6520000)}) {
        SCOPED_TRACE(options);
        const std::string png = dir + "/" + std::to_string(time) + ".png";
        const auto r = Thumbnail("thumb_long_gop.mp4", png, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.Json()["time"], time);
        char at[32];
        std::snprintf(at, sizeof(at), "-ss %.3f", time / 1e6);
        EXPECT_GT(Psnr(png, at, source, "null"), 35);
    }
}

// 10 % of a file that starts with 3 s of black is black: the picture is the first key
// frame after the black, and the JSON says which pictures were passed over. --exact
// keeps the black picture and says it is black.
TEST(ProbeThumbnail, BlackPicturesArePassedOverUnlessExact) {
    const std::string dir = probe::ScratchDir("thumbnail-black");
    const std::string source = test::GeneratedMedia("thumb_black_start.mp4");
    const auto r = Thumbnail("thumb_black_start.mp4", dir + "/first.png", "");
    ASSERT_EQ(r.status, 0) << r.err;
    const json result = r.Json();
    EXPECT_EQ(result["requested_time"], 1000000);
    EXPECT_EQ(result["time"], 3000000);
    EXPECT_EQ(result["blank"], nullptr);
    ASSERT_EQ(result["passed_over"].size(), 2u) << result;
    for (const json& skipped : result["passed_over"]) {
        EXPECT_EQ(skipped["kind"], "black");
        EXPECT_LT(skipped["time"].get<int64_t>(), 3000000);
    }
    EXPECT_GT(Psnr(dir + "/first.png", "-ss 3", source, "null"), 35);

    const auto exact = Thumbnail("thumb_black_start.mp4", dir + "/exact.png", "--exact");
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(exact.Json()["time"], 1000000);
    EXPECT_EQ(exact.Json()["blank"], "black");
    EXPECT_EQ(exact.Json()["passed_over"], json::array());
}

// Tiles cover the video's own span, not the audio that goes on after it, and show no
// picture twice, also where key frames are fewer than tiles or pictures are.
TEST(ProbeThumbnail, SheetTilesCoverTheVideoAndNeverRepeat) {
    const std::string dir = probe::ScratchDir("thumbnail-span");
    struct Case {
        const char* medium;
        double videoEnd;  // seconds
        size_t tiles;     // at least; 6 pictures may not all be the first after a tile's time
    };
    for (const Case& c :
         {Case{"thumb_short_video.mkv", 4, 12}, Case{"thumb_short_video.ts", 4, 12},
          Case{"thumb_long_gop.mp4", 20, 12}, Case{"thumb_six_frames.mp4", 0.24, 5}}) {
        for (const char* mode : {"", " --exact"}) {
            SCOPED_TRACE(std::string(c.medium) + mode);
            const auto r =
                Thumbnail(c.medium, dir + "/sheet.png", std::string("--sheet 4x3 --force") + mode);
            ASSERT_EQ(r.status, 0) << r.err;
            const json sheet = r.Json();
            const double start = sheet["video_start"].get<double>() / 1e6;
            EXPECT_NEAR(sheet["video_end"].get<double>() / 1e6 - start, c.videoEnd, 0.05);
            std::set<int64_t> times;
            for (const json& frame : sheet["frames"]) {
                const double time = frame["time"].get<double>() / 1e6 - start;
                EXPECT_GE(time, 0);
                EXPECT_LT(time, c.videoEnd);
                times.insert(frame["time"].get<int64_t>());
            }
            EXPECT_GE(sheet["frames"].size(), c.tiles) << sheet["frames"];
            EXPECT_EQ(times.size(), sheet["frames"].size()) << "a picture shown twice";
        }
    }
}

// The file name picks the picture format: JPEG for .jpg and .jpeg (whatever their
// case), PNG for .png; any other name is refused before anything is written.
TEST(ProbeThumbnail, WritesTheFormatItsNameSays) {
    const std::string dir = probe::ScratchDir("thumbnail-format");
    const std::string source = test::GeneratedMedia("thumb_testsrc.mp4");
    for (const auto& [name, codec] :
         {std::make_pair("a.jpg", "mjpeg"), std::make_pair("b.JPEG", "mjpeg"),
          std::make_pair("c.png", "png")}) {
        SCOPED_TRACE(name);
        const std::string output = dir + "/" + name;
        const auto r = Thumbnail("thumb_testsrc.mp4", output, "--at 50%");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(
            probe::FFprobe("-show_entries stream=codec_name", output)["streams"][0]["codec_name"],
            codec);
        EXPECT_GT(Psnr(output, "-ss 5", source, "null"), 30);
    }
    for (const char* name : {"d.gif", "e", "f.png.txt"}) {
        SCOPED_TRACE(name);
        const auto r = Thumbnail("thumb_testsrc.mp4", dir + "/" + name, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(".png, .jpg or .jpeg"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + name));
    }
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
