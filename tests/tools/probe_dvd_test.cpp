// quilex-probe dvd over the disc of tests/media/dvd.list: the listing against lsdvd, the
// same listing from the folder, VIDEO_TS and the image, previews as PNG files, failed
// titles in place, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

// Durations are compared in microseconds throughout, so one second is 1000000 units.
constexpr int64_t ONE_SECOND = 1000000;

// Finds a generated disc's root folder by asking for its VIDEO_TS.IFO and stepping up two levels:
// ".../dvd_disc/VIDEO_TS/VIDEO_TS.IFO" gives ".../dvd_disc". An empty answer is handed back as it
// is, so that the fixture can fail on it instead of testing a meaningless path.
std::string Disc(const std::string& name = "dvd_disc") {
    const std::string ifo = test::GeneratedMedia(name + "/VIDEO_TS/VIDEO_TS.IFO");
    return ifo.empty() ? ifo : std::filesystem::path(ifo).parent_path().parent_path().string();
}

struct LsdvdTitle {
    int chapters = 0;
    // In microseconds, to match the "duration" of the tool's listing.
    int64_t duration = 0;
};

// Runs lsdvd as the independent reference and keeps one entry per "Title:" line, in output order;
// other lines are skipped. A failed run is only recorded by EXPECT, so callers must check the size
// before they index the result.
std::vector<LsdvdTitle> Lsdvd(const std::string& disc) {
    const auto r = probe::RunShell("lsdvd " + Quote(disc));
    EXPECT_EQ(r.status, 0) << r.err;
    // Groups 1 to 3 are hours, minutes and seconds, group 4 the fraction and group 5 the chapter
    // count.
    static const std::regex title(
        R"(^Title: \d+, Length: (\d+):(\d+):(\d+)\.(\d+) Chapters: (\d+))");
    std::vector<LsdvdTitle> titles;
    std::istringstream lines(r.out);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, title)) {
            // The chapter group is the last in the line but the first field of LsdvdTitle. The
            // fraction is taken as milliseconds: 01:02:03.500 gives ((1 * 60 + 2) * 60 + 3) *
            // 1000000 + 500 * 1000 = 3723500000.
            titles.push_back(
                {std::stoi(m[5]),
                 ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * ONE_SECOND +
                     std::stoll(m[4]) * 1000});
        }
    }
    return titles;
}

// The listing without what names the disc itself.
json WithoutPaths(json listing) {
    // The parameter is a copy, so the caller's listing keeps its paths.
    listing.erase("path");
    for (json& title : listing["titles"]) {
        title.erase("path");
    }
    return listing;
}

// Reads a preview back with ffprobe rather than trusting the tool's own report. A missing width or
// height becomes 0, which matches no expected size.
std::pair<int, int> PngSize(const std::string& file) {
    const json probed = probe::FFprobe("-show_entries stream=codec_name,width,height", file);
    const json& stream = probed["streams"][0];
    EXPECT_EQ(stream["codec_name"], "png") << file;
    return {stream.value("width", 0), stream.value("height", 0)};
}

class ProbeDvd : public ::testing::Test {
protected:
    void SetUp() override {
        m_disc = Disc();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_disc
        // without checking it again.
        ASSERT_FALSE(m_disc.empty());
    }
    std::string m_disc;
};

}  // namespace

TEST_F(ProbeDvd, ListsTheDiscAsLsdvdDoes) {
    const auto r = probe::Run("dvd " + Quote(m_disc));
    ASSERT_EQ(r.status, 0) << r.err;
    const json listing = r.Json();
    const std::vector<LsdvdTitle> lsdvd = Lsdvd(m_disc);
    // Fatal, like the check of the titles' count below: the loop indexes both lists up to 2.
    ASSERT_EQ(lsdvd.size(), 3u);
    EXPECT_EQ(listing["path"], m_disc);
    EXPECT_EQ(listing["title_count"], 3);
    EXPECT_EQ(listing["encrypted"], false);
    ASSERT_EQ(listing["titles"].size(), 3u);
    int64_t total = 0;
    for (size_t i = 0; i < 3; ++i) {
        const json& title = listing["titles"][i];
        SCOPED_TRACE(title.dump().substr(0, 200));
        // Titles are numbered from 1, so the entry at index 0 is title 1.
        EXPECT_EQ(title["title"], i + 1);
        EXPECT_EQ(title["path"], "dvd://" + m_disc + ":title=" + std::to_string(i + 1));
        EXPECT_EQ(title["chapters"], lsdvd[i].chapters);
        // The two tools may disagree by up to half a second (500000).
        EXPECT_NEAR(title["duration"].get<double>(), lsdvd[i].duration, ONE_SECOND / 2);
        EXPECT_TRUE(title["preview"].is_null());
        EXPECT_TRUE(title["error"].is_null());
        // Summed from the tool's own durations, not lsdvd's, so that disc_duration can be compared
        // exactly after the loop.
        total += title["duration"].get<int64_t>();
        // The streams are those `info` shows for the title's path.
        const auto info = probe::Run("info " + Quote(title["path"].get<std::string>()));
        ASSERT_EQ(info.status, 0) << info.err;
        const json described = info.Json();
        ASSERT_EQ(title["streams"].size(), described["streams"].size());
        for (size_t s = 0; s < title["streams"].size(); ++s) {
            EXPECT_EQ(title["streams"][s]["index"], s);
            EXPECT_EQ(title["streams"][s]["type"], described["streams"][s]["type"]);
            EXPECT_EQ(title["streams"][s]["description"], described["streams"][s]["description"]);
        }
    }
    EXPECT_EQ(listing["disc_duration"], total);

    // The VIDEO_TS folder and the image list the same titles.
    for (const std::string& other : {m_disc + "/VIDEO_TS", test::GeneratedMedia("dvd_disc.iso")}) {
        SCOPED_TRACE(other);
        const auto again = probe::Run("dvd " + Quote(other));
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(WithoutPaths(again.Json()), WithoutPaths(listing));
    }
}

TEST_F(ProbeDvd, WritesPreviewsAndListsFailedTitlesInPlace) {
    // The test names this folder without creating it, so that is left to the run.
    const std::string previews = probe::ScratchDir("dvd") + "/previews";
    // The numbers are deliberately out of order and mixed with absent ones: the rows must follow
    // the request, not the disc.
    const auto r = probe::Run("dvd " + Quote(m_disc) + " --titles 3,0,1,99 --preview-dir " +
                              Quote(previews) + " --preview-percent 50 --max-preview-time 2.5");
    // Titles 0 and 99 do not exist: listed as failed, and the exit status says so.
    ASSERT_EQ(r.status, 2) << r.err;
    const json titles = r.Json()["titles"];
    ASSERT_EQ(titles.size(), 4u);
    struct Expected {
        int title;
        bool fails;
        std::pair<int, int> size;  // the display size: the sample aspect ratio applied
    };
    // The sizes are two display shapes, 640x480 (4:3) and 1024x576 (16:9). Failing rows leave the
    // size empty because it is not read for them.
    const Expected expected[] = {
        {3, false, {640, 480}}, {0, true, {}}, {1, false, {1024, 576}}, {99, true, {}}};
    for (size_t i = 0; i < 4; ++i) {
        const json& title = titles[i];
        SCOPED_TRACE(title.dump().substr(0, 200));
        EXPECT_EQ(title["title"], expected[i].title);
        if (expected[i].fails) {
            EXPECT_EQ(title["error"], (json{{"error", "Invalid title number"}, {"code", 37}}));
            EXPECT_TRUE(title["preview"].is_null());
            EXPECT_TRUE(title["chapters"].is_null());
            EXPECT_TRUE(title["streams"].empty());
            // A failed row has a null preview, which the file checks below can't use.
            continue;
        }
        EXPECT_TRUE(title["error"].is_null());
        ASSERT_TRUE(title["preview"].is_string());
        // The file is named after the title number, not the row: the third row asks for title 1
        // and gets title-1.png.
        EXPECT_EQ(title["preview"],
                  previews + "/title-" + std::to_string(expected[i].title) + ".png");
        EXPECT_EQ(PngSize(title["preview"]), expected[i].size);
    }
}

// A title the disc does not have went by with exit status 0.
TEST_F(ProbeDvd, ATitleTheDiscDoesNotHaveIsAnErrorRowAndExitStatus2) {
    const auto r = probe::Run("dvd " + Quote(m_disc) + " --titles 9");
    EXPECT_EQ(r.status, 2) << r.err;
    const json titles = r.Json()["titles"];
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0]["error"], (json{{"error", "Invalid title number"}, {"code", 37}}));
    // Existing titles alone, even out of order, end with 0, so the 2 above comes from the missing
    // title.
    EXPECT_EQ(probe::Run("dvd " + Quote(m_disc) + " --titles 3,1").status, 0);
}

// The listing for people: every title with its length, chapters and streams' languages.
TEST_F(ProbeDvd, TextListsTitlesLengthsChaptersAndLanguages) {
    const auto r = probe::Run("dvd " + Quote(m_disc) + " --text");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"Titles:    3\n", "Title 1: 0:00:08.000, 3 chapters\n", "  1 audio ac3 2 ch [en]\n",
          "  2 audio ac3 2 ch [de]\n", "  3 subtitle dvd_subtitle [en]\n",
          "  4 subtitle dvd_subtitle [fr]\n", "Title 3: 0:00:03.000, 1 chapters\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    // No brace anywhere means that no JSON is mixed into the text.
    EXPECT_EQ(r.out.find('{'), std::string::npos) << r.out;
}

TEST_F(ProbeDvd, RefusesWhatIsNoDiscAndBadOptions) {
    const std::string media = test::GeneratedMediaDir();
    // A folder that is no disc, a path that does not exist and a disc with damaged files must all
    // give the same error object.
    for (const std::string& path : {media, media + "/absent", Disc("dvd_damaged")}) {
        SCOPED_TRACE(path);
        const auto r = probe::Run("dvd " + Quote(path));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.ErrorJson(), (json{{"error", "Can't open DVD"}, {"code", 37}, {"path", path}}));
    }
    // Bad options end with status 1, unlike the refused discs with 2. "nan" needs a case of its
    // own: it can parse as a number, and comparisons such as "less than 0" are false for it.
    for (const char* options :
         {"--titles 1,,2", "--titles x", "--titles -1", "--preview-percent 101",
          "--max-preview-time -1", "--max-preview-time soon", "--max-preview-time nan"}) {
        SCOPED_TRACE(options);
        const auto r = probe::Run("dvd " + Quote(m_disc) + " " + std::string(options));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const auto help = probe::Run("dvd --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: quilex-probe dvd DISC"), std::string::npos) << help.out;
}

TEST_F(ProbeDvd, OtherCommandsTakeATitlePath) {
    const std::string title = "dvd://" + m_disc + ":title=1";
    // Title 1 is two cells of 4 s at 25 pictures a second; its video is stream 0.
    const auto packets = probe::Run("packets " + Quote(title));
    ASSERT_EQ(packets.status, 0) << packets.err;
    int pictures = 0;
    for (const json& packet : packets.JsonLines()) {
        // The comparison adds 1 for a video packet and 0 for others; 2 cells * 4 s * 25 pictures
        // makes the 200 expected.
        pictures += packet["type"] == "video";
    }
    EXPECT_EQ(pictures, 200);

    const std::string output = probe::ScratchDir("dvd-extract") + "/video.m2v";
    const auto extract =
        probe::Run("extract " + Quote(title) + " --stream 0 --output " + Quote(output));
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.Json()["packets"], 200);
    // Recognising the codec from the written file alone shows that the output can be read without
    // the disc.
    EXPECT_EQ(probe::FFprobe("-show_entries stream=codec_name", output)["streams"][0]["codec_name"],
              "mpeg2video");
}
