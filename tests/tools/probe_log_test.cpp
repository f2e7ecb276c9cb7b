// What quilex-probe writes to stderr cannot drive a terminal: file names and tags made of
// escape sequences arrive escaped, and a line said over and over is written once and
// counted. Log lines stay above the status line (the progress bar), and FFmpeg's
// messages are log lines like the others.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "FFmpegLog.h"
#include "Host/FFmpeg/FFmpeg.h"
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

// What the terminal shows, line by line, without glog's "W20250101 12:00:00.000000 42
// file.cpp:7] " in front.
std::vector<std::string> ScreenWithoutPrefixes(const std::string& text) {
    const std::regex prefix(R"(^[IWEF]\d{8} [\d:.]+ +\d+ [^\]]+\] )");
    std::vector<std::string> lines = probe::ScreenLines(text);
    for (std::string& line : lines) {
        line = std::regex_replace(line, prefix, "");
    }
    return lines;
}

TEST(StderrLog, LogLinesGoAboveTheStatusLineWhichIsDrawnAgainUnderThem) {
    std::ostringstream out;
    {
        Quilex::Probe::StderrLog log(out);
        LOG(WARNING) << "before";
        log.ShowStatus("1/3 files");
        LOG(WARNING) << "while shown";
        for (int i = 0; i < 3; ++i) {
            LOG(WARNING) << "repeated";
        }
        log.ShowStatus("2/3 files, a longer status");
        log.ShowStatus("3/3 files");
        log.EndStatus();
        LOG(WARNING) << "after";
    }
    EXPECT_EQ(ScreenWithoutPrefixes(out.str()),
              (std::vector<std::string>{"before", "while shown", "repeated",
                                        "... repeated 2 more times", "3/3 files", "after"}))
        << "the count of a run comes before the status ends, a shorter status wipes a longer one";
}

// FFmpeg's messages in the log while its callback is installed; FFmpeg's own again after.
class FFmpegMessagesInTheLog {
public:
    explicit FFmpegMessagesInTheLog(int level) : m_level(av_log_get_level()) {
        av_log_set_level(level);
        Quilex::Probe::SendFFmpegMessagesToLog();
    }
    ~FFmpegMessagesInTheLog() {
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(m_level);
    }

private:
    int m_level;
};

TEST(FFmpegLog, MessagesWithinTheLevelAreWholeEscapedLogLines) {
    const std::string longText(3000, 'x');
    AVClass demuxerClass{};
    demuxerClass.class_name = "demuxer";
    demuxerClass.item_name = av_default_item_name;
    struct {
        const AVClass* avClass;
    } demuxer{&demuxerClass};
    std::ostringstream out;
    {
        Quilex::Probe::StderrLog log(out);
        const FFmpegMessagesInTheLog installed(AV_LOG_WARNING);
        av_log(&demuxer, AV_LOG_WARNING, "a line given ");
        av_log(&demuxer, AV_LOG_WARNING, "in %d pieces\n", 2);
        av_log(nullptr, AV_LOG_VERBOSE, "beyond the level\n");
        av_log(nullptr, AV_LOG_ERROR, "%s\n", longText.c_str());
        av_log(nullptr, AV_LOG_ERROR, "tag %s\n", ESCAPES.c_str());
    }
    const std::string text = out.str();
    ExpectNoControlCharacters(text);
    const std::vector<std::string> lines = probe::ScreenLines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(W.* ffmpeg:0\] \[demuxer @ 0x[0-9a-f]+\] a line given in 2 pieces)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("E.* ffmpeg:0\\] " + longText))) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("E")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" ffmpeg:0] tag " + ESCAPES_ESCAPED)) << lines[2];
}

TEST(StderrLog, CountsReadWithThousandsSeparators) {
    using Quilex::Probe::WithThousandsSeparators;
    EXPECT_EQ(WithThousandsSeparators(0), "0");
    EXPECT_EQ(WithThousandsSeparators(999), "999");
    EXPECT_EQ(WithThousandsSeparators(4212), "4,212");
    EXPECT_EQ(WithThousandsSeparators(1234567), "1,234,567");
}

}  // namespace

namespace {

// Ordinary files, files whose damage makes the library and FFmpeg log, and sources that
// are refused: what a batch over a folder meets.
std::vector<std::string> MixedBatch() {
    std::vector<std::string> paths;
    for (const char* name :
         {"text_ntsc.mp4", "text_film.mkv", "facts_chapters.mp3", "facts_24bit.flac",
          "facts_flags.mkv", "facts_cover.mp3", "describe_h264_noslices_420p.mkv", "late_cut.mp4",
          "probe_escape_tag.mkv", "probe_truncated.mp4", "probe_unsupported.xyz"}) {
        paths.push_back(test::GeneratedMedia(name));
    }
    return paths;
}

std::string QuotedAll(const std::vector<std::string>& paths) {
    std::string args;
    for (const std::string& path : paths) {
        args += " " + Quote(path);
    }
    return args;
}

}  // namespace

// -v quiet and -q silence every log line, FFmpeg's too: stderr stays empty, and the
// refused sources still have their error objects among the lines of stdout.
TEST(ProbeLog, QuietBatchWritesNoLogLine) {
    const std::vector<std::string> paths = MixedBatch();
    for (const char* quiet : {"-v quiet", "-q"}) {
        SCOPED_TRACE(quiet);
        const auto r = probe::Run(std::string(quiet) + " info -j 4" + QuotedAll(paths));
        EXPECT_EQ(r.status, 2) << "some sources are refused";
        EXPECT_EQ(r.err, "");
        const auto lines = r.JsonLines();
        ASSERT_EQ(lines.size(), paths.size());
        EXPECT_TRUE(lines.back().contains("error")) << lines.back();
    }
    // On a terminal the progress bar is all there is.
    const auto shown = probe::RunWithTerminalStderr("-q info -j 4" + QuotedAll(paths));
    const auto screen = probe::ScreenLines(shown.err);
    ASSERT_EQ(screen.size(), 1u) << shown.err;
    EXPECT_TRUE(screen[0].starts_with(std::to_string(paths.size()) + "/" +
                                      std::to_string(paths.size()) + " files"))
        << screen[0];
    // A single refused source: the error object alone.
    const auto refused =
        probe::Run("-q info " + Quote(test::GeneratedMedia("probe_unsupported.xyz")));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
    EXPECT_EQ(refused.ErrorJson()["code"], 37);
}

// Without -v, a batch logs what a user may act on, each line naming its source; the
// library's account of an ordinary file's opening is not among it.
TEST(ProbeLog, BatchLogLinesNameTheirSource) {
    const std::vector<std::string> paths = MixedBatch();
    const auto r = probe::Run("info -j 4" + QuotedAll(paths));
    EXPECT_EQ(r.status, 2);
    std::istringstream in(r.err);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("... repeated")) {
            continue;
        }
        ++lines;
        EXPECT_FALSE(line.starts_with("I")) << "an information line by default: " << line;
        const size_t place = line.find("] ");
        ASSERT_NE(place, std::string::npos) << line;
        const std::string rest = line.substr(place + 2);
        const bool named = std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
            return rest.starts_with("[" + path + "] ");
        });
        EXPECT_TRUE(named) << "names no source: " << line;
    }
    EXPECT_GT(lines, 0u) << "the damaged sources log";
}
