// quilex-probe info over many sources: one line per source in input order, the same lines
// single runs give (error objects included), in parallel, with a time limit that keeps a
// source that hangs from stalling the rest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ProbeRun.h"

namespace {

using probe::Quote;
namespace fs = std::filesystem;

// What a single run prints for one source: its line on stdout, or its error object.
std::string SingleRunLine(const std::string& path) {
    const auto r = probe::Run("info " + Quote(path));
    if (r.status == 0) {
        const auto lines = probe::Lines(r.out);
        return lines.empty() ? std::string() : lines.back();
    }
    return r.ErrorJson().dump();
}

// Each path brings its own leading space, so the result can be appended straight after the
// options.
std::string QuotedAll(const std::vector<std::string>& paths) {
    std::string args;
    for (const std::string& path : paths) {
        args += " " + Quote(path);
    }
    return args;
}

TEST(ProbeBatch, ManySourcesInParallelGiveTheLinesOfSingleRunsInOrder) {
    const std::string dir = probe::ScratchDir("batch-many");
    const std::vector<std::string> media = {
        "text_ntsc.mp4",     "describe_51.wav",     "probe_garbage.mp4",    "text_film.mkv",
        "describe_utf8.ass", "probe_truncated.mp4", "probe_unsupported.xyz"};
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        const std::string& medium = media[i % media.size()];
        const std::string copy = dir + "/" + std::to_string(i) + "-" + medium;
        fs::copy_file(test::GeneratedMedia(medium), copy);
        paths.push_back(copy);
    }
    const auto batch = probe::Run("info -j 8" + QuotedAll(paths));
    EXPECT_EQ(batch.status, 2) << "some sources are refused";
    const std::vector<std::string> lines = probe::Lines(batch.out);
    ASSERT_EQ(lines.size(), paths.size()) << batch.err;
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        // Error objects are compared as JSON: a single run prints them on stderr.
        const auto expected = probe::json::parse(SingleRunLine(paths[i]), nullptr, false);
        EXPECT_EQ(probe::json::parse(lines[i], nullptr, false), expected);
    }
}

// The workers log while the writer writes; their lines must never reach stdout's records.
TEST(ProbeBatch, RecordsStayWholeAndInOrderWhileWorkersLog) {
    const std::string dir = probe::ScratchDir("batch-logging");
    const std::vector<std::string> media = {"probe_h264_aac.mp4", "probe_adts.aac", "probe_wrap.ts",
                                            "probe_escape_tag.mkv", "probe_truncated.mp4"};
    // Short names of their own (links to a few media): the command line stays within the
    // shell's limit, and a record written twice shows.
    std::vector<std::string> names;
    for (size_t i = 0; i < 2000; ++i) {
        const std::string& medium = media[i % media.size()];
        names.push_back(std::to_string(i) + fs::path(medium).extension().string());
        fs::create_hard_link(test::GeneratedMedia(medium), dir + "/" + names.back());
    }
    const auto r = probe::RunShell("cd " + Quote(dir) + " && " + Quote(test::ProbeBinary()) +
                                   " info -j 8 -v 31" + QuotedAll(names) + " </dev/null");
    EXPECT_EQ(r.status, 2) << "the truncated files are refused";
    EXPECT_NE(r.err.find("] Seek[0] to 0"), std::string::npos) << "the workers logged";
    std::vector<std::string> described;
    for (const std::string& line : probe::Lines(r.out)) {
        const auto record = probe::json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << "not a whole record: '" << line << "'";
        described.push_back(record.value("path", ""));
    }
    EXPECT_EQ(described, names);
}

// A person at a terminal sees the log lines whole, each on a line of its own, FFmpeg's
// among them, and the progress bar under them, drawn again after each one: at the end
// the finished bar is the last line, and no other line shows any of it.
TEST(ProbeBatch, ProgressBarOnATerminalStaysUnderTheLogLines) {
    const std::string medium = test::GeneratedMedia("probe_h264_aac.mp4");
    const std::vector<std::string> paths(1000, medium);
    const auto r = probe::RunWithTerminalStderr("info -j 8 -v 31" + QuotedAll(paths));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(probe::Lines(r.out).size(), paths.size());
    const std::vector<std::string> screen = probe::ScreenLines(r.err);
    ASSERT_GT(screen.size(), 1u) << "the workers logged";
    EXPECT_TRUE(std::regex_match(screen.back(), std::regex(R"(1000/1000 files \[#{30}\] .* left)")))
        << screen.back();
    std::vector<std::string> withTheBar;
    for (size_t i = 0; i + 1 < screen.size(); ++i) {
        if (screen[i].find(" files [") != std::string::npos) {
            withTheBar.push_back(screen[i]);
        }
    }
    EXPECT_TRUE(withTheBar.empty()) << withTheBar.size() << " lines show the bar, the first:\n"
                                    << withTheBar.front();
    EXPECT_NE(r.err.find("] [AVIOContext @ "), std::string::npos) << "FFmpeg's lines are logged";
}

TEST(ProbeBatch, SourceThatHangsIsGivenUpAndTheOthersAreDescribed) {
    const std::string dir = probe::ScratchDir("batch-hang");
    // Opening a FIFO without a writer blocks inside the demuxer's open for ever.
    const std::string fifo = dir + "/hangs.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = test::GeneratedMedia("text_ntsc.mp4");
    const auto start = std::chrono::steady_clock::now();
    const auto r =
        probe::RunShell("timeout 60 " + Quote(test::ProbeBinary()) + " info -j 1 " +
                        "--time-limit 2" + QuotedAll({good, fifo, good}) + " </dev/null");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 2) << r.err;
    const std::vector<std::string> lines = probe::Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(probe::json::parse(lines[0])["path"], good);
    const probe::json given = probe::json::parse(lines[1]);
    EXPECT_EQ(given["path"], fifo);
    EXPECT_EQ(given["error"], "Gave up on the source after 2 s: it did not finish opening");
    EXPECT_EQ(given["code"], 44);
    EXPECT_TRUE(probe::json::parse(lines[2]).contains("streams"));
}

TEST(ProbeBatch, RecursiveDescribesTheMediaFilesUnderAFolderInNameOrder) {
    const std::string dir = probe::ScratchDir("batch-recursive");
    fs::create_directories(dir + "/b/c");
    fs::copy_file(test::GeneratedMedia("text_ntsc.mp4"), dir + "/b/c/clip.mp4");
    fs::copy_file(test::GeneratedMedia("describe_51.wav"), dir + "/a.wav");
    fs::copy_file(test::GeneratedMedia("text_film.mkv"), dir + "/b/film.MKV");
    std::ofstream(dir + "/notes.txt") << "not media";
    const auto r = probe::Run("info --recursive " + Quote(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> described;
    for (const std::string& line : probe::Lines(r.out)) {
        described.push_back(probe::json::parse(line)["path"]);
    }
    EXPECT_EQ(described, (std::vector<std::string>{dir + "/a.wav", dir + "/b/c/clip.mp4",
                                                   dir + "/b/film.MKV"}));
}

TEST(ProbeBatch, BadBatchOptionsAreUsageErrors) {
    const std::string a = test::GeneratedMedia("text_ntsc.mp4");
    for (const std::string options : {"-j 0", "-j x", "--time-limit 0"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(probe::Run("info " + options + QuotedAll({a, a})).status, 1);
    }
}

}  // namespace
