// What quilex-probe writes to stderr cannot drive a terminal: file names and tags made of
// escape sequences arrive escaped, and a line said over and over is written once and
// counted.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "StderrLog.h"
#include "tools/ProbeRun.h"

namespace {

using probe::Quote;

// Terminal escape sequences: clear the screen, set the window title.
const std::string ESCAPES = "\x1b[2J\x1b]0;owned\x07";
const std::string ESCAPES_ESCAPED = "\\x1b[2J\\x1b]0;owned\\x07";

void ExpectNoControlCharacters(const std::string& text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        ASSERT_TRUE(b >= 0x20 || c == '\n' || c == '\t') << "control byte " << int(b) << " in:\n"
                                                         << text;
    }
}

TEST(ProbeLog, NamesAndTagsMadeOfEscapeSequencesReachStderrEscaped) {
    const std::string scratch = probe::ScratchDir("log-escapes");
    // The name reaches stderr in the tracker lines of a refused source.
    const std::string badName = scratch + "/" + ESCAPES + ".mp4";
    std::filesystem::copy_file(test::GeneratedMedia("probe_truncated.mp4"), badName);
    // The tag reaches it in the warning about a rotation that is not a number.
    const std::string taggedFile = test::GeneratedMedia("probe_escape_tag.mkv");

    struct Case {
        const char* what;
        std::string command;
        int status;
    };
    for (const Case& c :
         {Case{"file name", "info " + Quote(badName), 2},
          Case{"stream tag", "info " + Quote(taggedFile), 0},
          Case{"name in a usage error",
               "extract " + Quote(taggedFile) + " --stream 0 --output " + Quote(badName), 1}}) {
        SCOPED_TRACE(c.what);
        const auto r = probe::Run(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        ExpectNoControlCharacters(r.err);
        EXPECT_NE(r.err.find(ESCAPES_ESCAPED), std::string::npos) << r.err;
    }
}

TEST(StderrLog, EscapesControlCharactersAndCountsRepeatedLines) {
    std::ostringstream out;
    {
        Quilex::Probe::StderrLog log(out);
        for (int i = 0; i < 5; ++i) {
            LOG(WARNING) << "same damaged header";
        }
        LOG(WARNING) << "tag " << ESCAPES;
        LOG(WARNING) << "two\nlines";
        for (int i = 0; i < 2; ++i) {
            LOG(WARNING) << "last";
        }
    }
    const std::string text = out.str();
    ExpectNoControlCharacters(text);
    EXPECT_EQ(text.find("same damaged header"), text.rfind("same damaged header")) << text;
    EXPECT_NE(text.find("same damaged header\n... repeated 4 more times\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("tag " + ESCAPES_ESCAPED + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("two\nlines\n"), std::string::npos) << "line breaks are kept\n" << text;
    EXPECT_NE(text.find("last\n... repeated 1 more time\n"), std::string::npos)
        << "a pending run is counted at the end\n"
        << text;
}

TEST(StderrLog, CountsReadWithThousandsSeparators) {
    using Quilex::Probe::WithThousandsSeparators;
    EXPECT_EQ(WithThousandsSeparators(0), "0");
    EXPECT_EQ(WithThousandsSeparators(999), "999");
    EXPECT_EQ(WithThousandsSeparators(4212), "4,212");
    EXPECT_EQ(WithThousandsSeparators(1234567), "1,234,567");
}

}  // namespace
