// The command line shared by every quilex-probe command: help, usage errors, -v.
#include <gtest/gtest.h>

#include "tools/ProbeRun.h"

namespace {

using probe::Quote;

TEST(ProbeCommandLine, HelpForEveryCommand) {
    for (const std::string& command : probe::COMMANDS) {
        const auto r = probe::Run(command + " --help");
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_NE(r.out.find("usage: quilex-probe " + command), std::string::npos) << r.out;
    }
    const auto general = probe::Run("--help");
    EXPECT_EQ(general.status, 0);
    for (const std::string& command : probe::COMMANDS) {
        EXPECT_NE(general.out.find("  " + command), std::string::npos) << general.out;
    }
}

// --overall-duration only chooses among stream durations: the help says it leaves a
// trusted container duration alone (as StreamDurationModesFollowTheOptions shows).
TEST(ProbeCommandLine, OverallDurationHelpSaysWhenItApplies) {
    const auto r = probe::Run("info --help");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("missing or not trusted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("trusted is kept"), std::string::npos) << r.out;
}

// Mistakes in the command line end with status 1, a message and nothing on stdout.
TEST(ProbeCommandLine, UsageErrorsExitWithOne) {
    const std::string path = Quote(test::GeneratedMedia("probe_h264_aac.mp4"));
    const std::string cases[] = {
        "",
        "frobnicate " + path,
        "info",
        "packets " + path + " extra",  // info takes many sources; packets one
        "info " + path + " --no-such-option 1",
        "info " + path + " --stream-duration 4",
        "info " + path + " --stream-duration -1",
        "info " + path + " --overall-duration sometimes",
        "info " + path + " -v",
        "info " + path + " -v lots",
        "packets " + path + " --limit",
        "packets " + path + " --limit ten",
        "packets " + path + " --seek 5",
        "packets " + path + " --seek 0:1s",
        "packets " + path + " --seek 1:-5",
        "packets " + path + " --seek 9:0",
        "extract " + path + " --stream 0",
        "extract " + path + " --output /dev/null",
        "extract " + path + " --stream 7 --output /dev/null",
        "nal " + path,
        "nal " + path + " --stream 1",
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        const auto r = probe::Run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

// -v raises glog's verbose level; whatever is logged goes to stderr, never stdout.
TEST(ProbeCommandLine, VerboseLogsStayOnStderr) {
    const std::string path = Quote(test::GeneratedMedia("probe_h264_aac.mp4"));
    const auto quiet = probe::Run("info " + path);
    const auto verbose = probe::Run("-v 40 info " + path);
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, quiet.out);
    // Opening ends with a seek to the start, which the parser logs at level 31.
    EXPECT_NE(verbose.err.find("Seek[0] to 0"), std::string::npos) << verbose.err;
    EXPECT_EQ(quiet.err.find("Seek[0] to 0"), std::string::npos) << quiet.err;
    const auto verboseLast = probe::Run("info " + path + " -v 40");
    EXPECT_EQ(verboseLast.out, quiet.out);
}

}  // namespace
