// quilex-probe info --text: the summary for people holds the values the files were made
// with, aligned, within 100 columns, and shows tags without acting on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ProbeRun.h"

namespace {

using probe::Quote;

// section title -> label -> value, as the summary shows them.
using Summary = std::map<std::string, std::map<std::string, std::string>>;

// Counts the bytes that start a UTF-8 character, so the width limit is measured in characters and
// not in bytes. A combining mark or a double-width character still counts as one column.
size_t Columns(const std::string& line) {
    size_t columns = 0;
    for (unsigned char c : line) {
        // Continuation bytes have the form 10xxxxxx and are skipped. For the two bytes C3 A9, C3 &
        // C0 is C0 and adds 1, while A9 & C0 is 80 and adds 0, so the letter takes one column.
        columns += (c & 0xC0) != 0x80;
    }
    return columns;
}

// Parses the summary, checking its layout on the way: sections are a title line then
// "  Label   : value" lines whose colons line up, separated by one blank line.
Summary ParseSummary(const std::string& text) {
    Summary summary;
    std::istringstream in(text);
    std::string section;
    // Set by the first value line and not reset between sections, so the colons must line up
    // through the whole summary, not just within one section.
    size_t colon = std::string::npos;
    for (std::string line; std::getline(in, line);) {
        EXPECT_LE(Columns(line), 100u) << line;
        // An empty section name records that a blank line was just seen. The next title requires
        // it, and a value line that comes before a new title fails the check below.
        if (line.empty()) {
            section.clear();
            continue;
        }
        if (line[0] != ' ') {
            EXPECT_TRUE(section.empty()) << "no blank line before " << line;
            section = line;
            // The bare lookup creates the entry, so a section with a title but no values can still
            // be found in the result.
            summary[section];
            continue;
        }
        EXPECT_FALSE(section.empty()) << "a value outside a section: " << line;
        // The first " : " ends the label, so a later one inside a value stays part of that value.
        const size_t at = line.find(" : ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "no label: " << line;
            continue;
        }
        if (colon == std::string::npos) {
            colon = at;
        }
        // Searching backwards from the separator gives the index of the label's last character.
        // With the two-space indent, a label of up to 18 characters ends at index 19 at most and
        // has to align; a longer one may push its colon to the right.
        if (line.find_last_not_of(' ', at) < 20) {  // labels that fit the column align
            EXPECT_EQ(at, colon) << line;
        }
        // Drops the two-space indent, then the padding before the colon. If the label is all
        // spaces, find_last_not_of gives npos, npos + 1 wraps to 0, and the label becomes empty.
        std::string label = line.substr(2, at - 2);
        label.erase(label.find_last_not_of(' ') + 1);
        // Skips the three characters of " : ". A label repeated within a section replaces the
        // earlier value.
        summary[section][label] = line.substr(at + 3);
    }
    return summary;
}

// One line the summary must contain. The value is compared in full, so units and rounding count
// too.
struct Expected {
    std::string section;
    std::string label;
    std::string value;
};

TEST(ProbeText, SummaryHoldsTheValuesTheFilesWereMadeWith) {
    const std::vector<std::pair<std::string, std::vector<Expected>>> cases = {
        {"text_ntsc.mp4",
         {{"General", "Container", "mp4 - MP4 (MPEG-4 Part 14)"},
          {"General", "Duration", "0:00:01.001"},
          {"General", "Title", "Summary clip"},
          {"General", "Artist", "Test Artist"},
          {"Video stream 0", "Codec", "h264, Main@L1.3"},
          {"Video stream 0", "Picture size", "320 x 240 pixels"},
          {"Video stream 0", "Display aspect", "4:3 (1.333)"},
          {"Video stream 0", "Frame rate", "29.97 fps"},
          {"Video stream 0", "Scan type", "progressive"},
          {"Video stream 0", "Pixel format", "yuv420p"},
          {"Video stream 0", "Bit depth", "8 bits"},
          {"Audio stream 1", "Codec", "aac, LC"},
          {"Audio stream 1", "Sample rate", "48 kHz"},
          {"Audio stream 1", "Channels", "2 channels (stereo)"},
          {"Audio stream 1", "Language", "English"},
          {"Audio stream 1", "Default", "yes"}}},
        {"text_film.mkv",
         {{"General", "Container", "matroska - Matroska"},
          {"Video stream 0", "Picture size", "720 x 480 pixels"},
          {"Video stream 0", "Display aspect", "16:9 (1.778)"},
          {"Video stream 0", "Frame rate", "23.976 fps"},
          {"Audio stream 1", "Codec", "ac3"},
          {"Audio stream 1", "Channels", "6 channels (5.1(side))"},
          {"Audio stream 1", "Language", "German"}}},
        {"text_interlaced.ts",
         {{"General", "Container", "mpegts - MPEG-TS (MPEG-2 Transport Stream)"},
          {"Video stream 0", "Codec", "mpeg2video, Main@Main"},
          {"Video stream 0", "Frame rate", "25 fps"},
          {"Video stream 0", "Scan type", "interlaced, top field first"}}},
        {"describe_h264_high10.mp4",
         {{"Video stream 0", "Codec", "h264, High 10@L1"},
          {"Video stream 0", "Pixel format", "yuv420p10le"},
          {"Video stream 0", "Bit depth", "10 bits"}}},
        {"describe_rotated.mp4", {{"Video stream 0", "Rotation", "90 degrees"}}},
        {"describe_51.wav",
         {{"Audio stream 0", "Codec", "pcm_s16le"},
          {"Audio stream 0", "Sample rate", "16 kHz"},
          {"Audio stream 0", "Channels", "6 channels (5.1)"},
          {"Audio stream 0", "Bit depth", "16 bits"},
          {"Audio stream 0", "Bitrate", "1536 kb/s"}}},
        {"describe_cp1251.srt",
         {{"Text subtitle stream 0", "Format", "subrip"},
          {"Text subtitle stream 0", "Charset", "WINDOWS-1251"}}},
        // Tags from the file are shown, never acted on, one line each, cut to the width.
        {"text_longtag.mkv",
         {{"General", "Comment", "one\\x1b[2Jtwo\\x0athree"},
          {"General", "Title",
           "Long title Long title Long title Long title Long title Long title Long titl..."}}},
    };
    for (const auto& [medium, expected] : cases) {
        SCOPED_TRACE(medium);
        const auto r = probe::Run("info --text " + Quote(test::GeneratedMedia(medium)));
        ASSERT_EQ(r.status, 0) << r.err;
        const Summary summary = ParseSummary(r.out);
        for (const Expected& e : expected) {
            const auto section = summary.find(e.section);
            ASSERT_NE(section, summary.end()) << e.section << " missing:\n" << r.out;
            const auto value = section->second.find(e.label);
            ASSERT_NE(value, section->second.end()) << e.label << " missing:\n" << r.out;
            EXPECT_EQ(value->second, e.value) << e.section << " / " << e.label;
        }
    }
}

TEST(ProbeText, GeneralSectionGivesSizeDurationAndOverallBitrateWithUnits) {
    const std::string path = test::GeneratedMedia("text_ntsc.mp4");
    const auto r = probe::Run("info --text " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    // The section is copied out, because the map returned by ParseSummary is a temporary that is
    // gone after this statement.
    const auto general = ParseSummary(r.out)["General"];
    // Both expectations come from the real file size, so they hold however large the encoder made
    // the file. For 100000 bytes they would be "0.10 MiB (100000 bytes)" and, from 799.2 rounded
    // to the nearest whole number, "799 kb/s".
    const auto bytes = std::filesystem::file_size(path);
    char size[64];
    std::snprintf(size, sizeof(size), "%.2f MiB (%ju bytes)", bytes / 1048576.0,
                  static_cast<uintmax_t>(bytes));
    EXPECT_EQ(general.at("File size"), size);
    // size * 8 over 1.001 s, in kb/s.
    EXPECT_EQ(general.at("Overall bitrate"),
              std::to_string(static_cast<int>(bytes * 8 / 1.001 / 1000 + 0.5)) + " kb/s");
}

// --text changes nothing for a refused source: stdout stays empty and the error can still be
// parsed as JSON.
TEST(ProbeText, RefusedSourceEndsWithTheErrorObjectAsInJson) {
    const auto r = probe::Run("info --text " + Quote(test::GeneratedMedia("probe_garbage.mp4")));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.ErrorJson().is_object());
}

}  // namespace
