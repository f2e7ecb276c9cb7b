// quilex-probe info shows the facts of a file that the library's description objects do
// not spell out themselves: chapters, the file's own stream flags and titles, colour and
// HDR, level, sample depth, stream tags, services, per-stream durations, the names of
// enumerations, and which values are estimates rather than facts. Each medium of
// tests/media/facts.list carries a fact with a known value; the fact must appear in the
// text summary and in the JSON with that value.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

// A JSON pointer into `info`'s output and the value it must hold there.
struct JsonFact {
    std::string pointer;
    json value;
};

struct FactCase {
    std::string medium;
    std::string options;                 // for both runs, e.g. "--stream-duration 3"
    std::vector<std::string> textLines;  // each one whole line of the --text summary
    std::vector<JsonFact> jsonFacts;
};

// "  Label   : value" with the label's padding squeezed: "Label: value".
std::string Squeezed(const std::string& line) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) {
        return line;
    }
    std::string label = line.substr(0, colon);
    label.erase(0, label.find_first_not_of(' '));
    label.erase(label.find_last_not_of(' ') + 1);
    return label + ": " + line.substr(colon + 3);
}

bool HasLine(const std::string& text, const std::string& wanted) {
    for (const std::string& line : probe::Lines(text)) {
        if (Squeezed(line) == wanted) {
            return true;
        }
    }
    return false;
}

const json CHAPTERS = json::array({
    {{"start", 0}, {"end", 1000000}, {"title", "Opening"}},
    {{"start", 1000000}, {"end", 2000000}, {"title", "Second part"}},
});

TEST(ProbeFacts, EachFactAppearsInTextAndJsonWithTheValueTheFileWasMadeWith) {
    const std::vector<FactCase> cases = {
        {"facts_chapters.mkv",
         "",
         {"Chapters", "0:00:00.000: Opening (to 0:00:01.000)",
          "0:00:01.000: Second part (to 0:00:02.000)"},
         {{"/format/chapters", CHAPTERS}}},
        {"facts_chapters.mp4",
         "",
         {"0:00:01.000: Second part (to 0:00:02.000)"},
         {{"/format/chapters", CHAPTERS}}},
        {"facts_chapters.mp3",
         "",
         {"0:00:01.000: Second part (to 0:00:02.000)"},
         {{"/format/chapters", CHAPTERS}}},
        // The file's flags, not the library's choice of main stream (which stays "yes").
        {"facts_flags.mkv",
         "",
         {"Title: Commentaire", "Language: French", "Flags: commentary", "Forced: yes",
          "Flags: hearing impaired", "Default: no", "Main stream: yes"},
         {{"/streams/0/description/disposition/default", false},
          {"/streams/0/description/default_stream", true},
          {"/streams/1/title", "Commentaire"},
          {"/streams/1/language_name", "French"},
          {"/streams/1/description/disposition/default", true},
          {"/streams/1/description/disposition/comment", true},
          {"/streams/2/description/disposition/forced", true},
          {"/streams/2/description/disposition/default", false},
          {"/streams/2/description/disposition/hearing_impaired", true}}},
        {"facts_hdr.mkv",
         "",
         {"Codec: hevc, Main 10@L4.1", "Colour primaries: bt2020", "Transfer: smpte2084",
          "Matrix: bt2020nc", "Colour range: limited", "Chroma location: left",
          "Mastering display: R(0.708,0.292) G(0.17,0.797) B(0.131,0.046) WP(0.3127,0.329), "
          "0.005-1000 cd/m2",
          "Content light: MaxCLL 1000 cd/m2, MaxFALL 400 cd/m2"},
         {{"/streams/0/profile", "Main 10"},
          {"/streams/0/level", "4.1"},
          {"/streams/0/description/pixel_format_name", "yuv420p10le"},
          {"/streams/0/description/color_primaries_name", "bt2020"},
          {"/streams/0/description/color_transfer_name", "smpte2084"},
          {"/streams/0/description/color_space_name", "bt2020nc"},
          {"/streams/0/description/color_range_name", "tv"},
          {"/streams/0/description/mastering_display/max_luminance", 1000.0},
          {"/streams/0/description/mastering_display/min_luminance", 0.005},
          {"/streams/0/description/content_light/max_cll", 1000},
          {"/streams/0/description/content_light/max_fall", 400}}},
        // Ten pictures at 10 fps, then 30 fps: a variable rate, with its lowest and highest.
        {"facts_vfr.mp4",
         "",
         {"Frame rate mode: variable", "Min. frame rate: 10.000 fps",
          "Max. frame rate: 30.000 fps"},
         {{"/streams/0/description/frame_rate_mode", "variable"},
          {"/streams/0/description/fps_minimum", 10.0},
          {"/streams/0/description/fps_maximum", 30.0}}},
        {"facts_24bit.flac",
         "",
         {"Bit depth: 24 bits", "Sample rate: 22.05 kHz"},
         {{"/streams/0/description/bits_per_raw_sample", 24},
          {"/streams/0/description/sample_format_name", "s32"},
          {"/streams/0/description/channel_layout_name", "mono"}}},
        {"facts_tags.ogg",
         "",
         {"Artist: Ogg Artist", "Comment: Theora note"},
         {{"/streams/1/description/metadata/artist", "Ogg Artist"}}},
        // A cover has neither a bitrate nor a frame rate of its own: none is shown, and the
        // JSON says the ones in the description are estimates.
        {"facts_cover.mp3",
         "",
         {"Cover picture: yes", "Flags: attached picture"},
         {{"/streams/1/description/cover_flag", true},
          {"/streams/1/description/bitrate_estimated", true},
          {"/streams/1/description/fps_estimated", true},
          {"/streams/1/description/disposition/attached_pic", true}}},
        {"facts_service.ts",
         "",
         {"Service name: Service01", "Service provider: Quilex", "Program 1"},
         {{"/format/service_name", "Service01"},
          {"/format/programs/0/service_name", "Service01"},
          {"/format/programs/0/service_provider", "Quilex"},
          {"/format/programs/0/program_number", 1}}},
        // Matroska without statistics tags: the shared rates are marked as estimates.
        {"facts_durations.mkv",
         "--stream-duration 3",
         {"Duration: 0:00:02.000", "Duration: 0:00:06.000", "Writing library: Lavc mpeg4"},
         {{"/streams/0/duration", 2000000},
          {"/streams/1/duration", 6000000},
          {"/streams/0/description/own_duration", 2000000},
          {"/streams/0/description/bitrate_estimated", true},
          {"/streams/0/description/time_base", "1/1000"},
          {"/format/duration_estimated", nullptr}}},
        // Declared rates are facts (their figure is the muxer's, which FFmpeg releases
        // round differently); MP4's fourcc has its text; the H.264 level.
        {"text_ntsc.mp4",
         "",
         {"Codec: h264, Main@L1.3"},
         {{"/streams/0/description/fourcc_text", "avc1"},
          {"/streams/0/description/bitrate_estimated", false},
          {"/streams/1/description/bitrate_estimated", false},
          {"/streams/0/description/frame_rate_mode", "constant"},
          {"/streams/0/level", "1.3"},
          {"/streams/1/description/fourcc_text", "mp4a"},
          {"/streams/1/language_name", "English"}}},
    };
    for (const FactCase& c : cases) {
        SCOPED_TRACE(c.medium);
        const std::string path = Quote(test::GeneratedMedia(c.medium));
        const auto text = probe::Run("info --text " + c.options + " " + path);
        ASSERT_EQ(text.status, 0) << text.err;
        for (const std::string& line : c.textLines) {
            EXPECT_TRUE(HasLine(text.out, line)) << "no line \"" << line << "\" in:\n" << text.out;
        }
        const auto r = probe::Run("info " + c.options + " " + path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json info = r.Json();
        for (const JsonFact& fact : c.jsonFacts) {
            const json::json_pointer pointer(fact.pointer);
            if (fact.value.is_null()) {
                EXPECT_FALSE(info.contains(pointer)) << fact.pointer;
                continue;
            }
            ASSERT_TRUE(info.contains(pointer)) << fact.pointer << " missing";
            if (fact.value.is_number_float()) {
                // Matroska keeps the mastering display in 32-bit floats.
                ASSERT_TRUE(info[pointer].is_number()) << fact.pointer;
                EXPECT_NEAR(info[pointer].get<double>(), fact.value.get<double>(), 1e-6)
                    << fact.pointer;
                continue;
            }
            EXPECT_EQ(info[pointer], fact.value) << fact.pointer;
        }
    }
}

// The text shows a rate the library shared out of the file's as an estimate, and a cover
// picture with neither bitrate nor frame rate.
TEST(ProbeFacts, EstimatesAreMarkedAndPicturesHaveNoRates) {
    const auto mkv =
        probe::Run("info --text " + Quote(test::GeneratedMedia("facts_durations.mkv")));
    ASSERT_EQ(mkv.status, 0) << mkv.err;
    EXPECT_NE(mkv.out.find("kb/s (estimated)"), std::string::npos) << mkv.out;

    const auto cover = probe::Run("info --text " + Quote(test::GeneratedMedia("facts_cover.mp3")));
    ASSERT_EQ(cover.status, 0) << cover.err;
    const std::string picture = cover.out.substr(cover.out.find("Video stream 1"));
    for (const char* label : {"Bitrate", "Frame rate", "Duration"}) {
        EXPECT_EQ(picture.find(label), std::string::npos) << label << " shown:\n" << picture;
    }
}

// Where no tag gives a creation time the file system's date stands in, and says so.
TEST(ProbeFacts, CreationTimeSaysWhereItComesFrom) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"facts_chapters.mkv", "file system"},  // FFmpeg's Matroska muxer wrote no date
        {"facts_hdr.mkv", "file"},              // mkvmerge writes the muxing date
    };
    for (const auto& [medium, source] : cases) {
        SCOPED_TRACE(medium);
        const auto r = probe::Run("info " + Quote(test::GeneratedMedia(medium)));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.Json()["format"].value("creation_time_source", ""), source);
    }
}

// Several sources in --text: one block each, in order; --full keeps long values whole.
TEST(ProbeFacts, TextTakesManySourcesAndFullKeepsLongValues) {
    const std::string a = test::GeneratedMedia("facts_chapters.mkv");
    const std::string b = test::GeneratedMedia("text_longtag.mkv");
    const auto r = probe::Run("info --text -j 2 " + Quote(a) + " " + Quote(b));
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t first = r.out.find("Complete name     : " + a);
    const size_t second = r.out.find("Complete name     : " + b);
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_LT(first, second);

    const auto full = probe::Run("info --text --full " + Quote(b));
    ASSERT_EQ(full.status, 0) << full.err;
    std::string title;  // as the recipe wrote it, the last space kept
    for (int i = 0; i < 30; ++i) {
        title += "Long title ";
    }
    EXPECT_TRUE(HasLine(full.out, "Title: " + title)) << full.out;
}

}  // namespace
