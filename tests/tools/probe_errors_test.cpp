// Sources the library refuses: status 2 (never a crash or a hang), nothing on stdout and
// one error object as the last line of stderr.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

struct BadSource {
    std::string what;
    std::string path;
    std::optional<int> code;  // expected TagTranscodingErrorCode, when fixed
    std::string error;        // expected description, when fixed
};

void ExpectRefused(const BadSource& bad, const std::string& command) {
    SCOPED_TRACE(bad.what + ": " + command);
    const auto r = probe::Run(command + " " + Quote(bad.path) + " " +
                              (command == "info" || command == "packets" ? "" : "--stream 0") +
                              (command == "extract" ? " --output /dev/null" : ""));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    json error = r.ErrorJson();
    ASSERT_TRUE(error.is_object());
    EXPECT_EQ(error.size(), 3u) << error;
    EXPECT_EQ(error["path"], bad.path);
    ASSERT_TRUE(error["error"].is_string());
    EXPECT_FALSE(error["error"].get<std::string>().empty());
    EXPECT_EQ(error["error"].get<std::string>().find('\n'), std::string::npos);
    EXPECT_TRUE(error["code"].is_null() || error["code"].is_number_integer()) << error;
    if (bad.code) {
        EXPECT_EQ(error["code"], *bad.code) << error;
    }
    if (!bad.error.empty()) {
        EXPECT_EQ(error["error"], bad.error);
    }
}

TEST(ProbeErrors, BadSourcesAreRefusedByEveryCommand) {
    const std::string scratch = probe::ScratchDir("errors");
    const std::string directory = scratch + "/folder.mp4";
    std::filesystem::create_directories(directory);

    const BadSource cases[] = {
        {"missing file", scratch + "/absent.mp4", std::nullopt, ""},
        {"directory", directory, std::nullopt, ""},
        {"unsupported extension", test::GeneratedMedia("probe_unsupported.xyz"), 37,
         "Can't open file: unsupported file extension found"},
        {"garbage bytes", test::GeneratedMedia("probe_garbage.mp4"), std::nullopt, ""},
        {"truncated file", test::GeneratedMedia("probe_truncated.mp4"), std::nullopt, ""},
        {"dvd path without title", "dvd://" + scratch, std::nullopt,
         "Invalid dvd path. Path must contain title, for instance: 'dvd://path_to_dvd:title=1'"},
    };
    for (const BadSource& bad : cases) {
        for (const std::string& command : probe::COMMANDS) {
            ExpectRefused(bad, command);
        }
    }
}

// The open refusals are reported to the tracker too; its messages come before the error
// object.
TEST(ProbeErrors, TrackerMessagesPrecedeTheErrorObject) {
    const auto r = probe::Run("info " + Quote(test::GeneratedMedia("probe_unsupported.xyz")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tracker: core_exception_file_open: Can't open file: unsupported file "
                         "extension .xyz found"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.ErrorJson()["code"], 37);
}

// A file the user may not read. Root reads everything, so then the tool runs as nobody.
TEST(ProbeErrors, UnreadableFile) {
    const std::string scratch = probe::ScratchDir("errors-unreadable");
    const std::string path = scratch + "/locked.mp4";
    std::filesystem::copy_file(test::GeneratedMedia("probe_h264_aac.mp4"), path);
    std::filesystem::permissions(path, std::filesystem::perms::none);

    std::string prefix;
    if (::geteuid() == 0) {
        if (test::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0) {
            GTEST_SKIP() << "running as root without setpriv: every file is readable";
        }
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const auto r = probe::RunShell(prefix + Quote(test::ProbeBinary()) + " info " + Quote(path));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.ErrorJson()["path"], path);
}

}  // namespace
