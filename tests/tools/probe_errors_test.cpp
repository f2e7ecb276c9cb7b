// Sources the library refuses: status 2 (never a crash or a hang), nothing on stdout and
// one error object as the last line of stderr.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// The tool runs with a temporary folder of its own (`temp`), which it must leave empty.
void ExpectRefused(const BadSource& bad, const std::string& command, const std::string& temp) {
    SCOPED_TRACE(bad.what + ": " + command);
    const auto r = probe::RunShell(
        "TMPDIR=" + Quote(temp) + " " + Quote(test::ProbeBinary()) + " " + command + " " +
        Quote(bad.path) + " " + (command == "info" || command == "packets" ? "" : "--stream 0") +
        (command == "extract" ? " --output /dev/null" : "") + " </dev/null");
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "temporary files left in " << temp;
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
    const std::string temp = scratch + "/tmp";
    std::filesystem::create_directories(temp);
    // A playlist under a media name, naming a file the tool must not read.
    const std::string playlist = scratch + "/playlist.mp4";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                            << test::GeneratedMedia("po_mpeg4_aac.mp4") << "\n#EXT-X-ENDLIST\n";

    const BadSource cases[] = {
        {"missing file", scratch + "/absent.mp4", 37,
         "Can't open file for reading (No such file or directory)"},
        {"directory", directory, std::nullopt, ""},
        {"unsupported extension", test::GeneratedMedia("probe_unsupported.xyz"), 37,
         "Can't open file: unsupported file extension .xyz"},
        // Present and readable: the refusal says what is wrong with the bytes.
        {"garbage bytes", test::GeneratedMedia("probe_garbage.mp4"), 39,
         "Unsupported format: libavformat recognises no format in the file"},
        {"truncated file", test::GeneratedMedia("probe_truncated.mp4"), 37,
         "Can't open file: libavformat's mov,mp4,m4a,3gp,3g2,mj2 demuxer can't read it (Invalid "
         "data found when processing input)"},
        {"playlist naming another file", playlist, 39,
         "Unsupported format (an HLS playlist opens the media it lists)"},
        {"dvd path without title", "dvd://" + scratch, 37,
         "Invalid dvd path. Path must contain title, for instance: 'dvd://path_to_dvd:title=1'"},
        {"dvd path of 3000 bytes", "dvd:///" + std::string(3000 - 15, 'a') + ":title=1", 37,
         "Incorrect format of path"},
        {"dvd with damaged IFO files",
         "dvd://" + test::GeneratedMediaDir() + "/dvd_damaged:title=1", 37, "Can't open DVD"},
        {"dvd without VOB files", "dvd://" + test::GeneratedMediaDir() + "/dvd_novobs:title=1", 37,
         "Can't open title"},
    };
    for (const BadSource& bad : cases) {
        for (const std::string& command : probe::COMMANDS) {
            ExpectRefused(bad, command, temp);
        }
    }
}

// The open refusals are reported to the tracker too; its messages come before the error
// object.
TEST(ProbeErrors, TrackerMessagesPrecedeTheErrorObject) {
    const auto r = probe::Run("info " + Quote(test::GeneratedMedia("probe_unsupported.xyz")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the library refused the source: Can't open file: unsupported file "
                         "extension .xyz found"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("core_exception"), std::string::npos) << "an internal name:\n" << r.err;
    EXPECT_EQ(r.ErrorJson()["code"], 37);
}

// A folder under /tmp that everybody may enter, removed with its contents at the end.
class PublicScratch {
public:
    PublicScratch() {
        char name[] = "/tmp/quilex-probe-public-XXXXXX";
        if (::mkdtemp(name)) {
            m_dir = name;
            std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
        }
    }
    ~PublicScratch() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    PublicScratch(const PublicScratch&) = delete;
    PublicScratch& operator=(const PublicScratch&) = delete;
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

// A file the user may not read. Root reads everything, so then the tool runs as nobody.
// Nobody may not be able to enter the checkout (a clone in root's home folder): the tool
// runs from a copy, with the libraries it loads beside it, in a folder under /tmp.
TEST(ProbeErrors, UnreadableFile) {
    const std::string scratch = probe::ScratchDir("errors-unreadable");
    std::string path = scratch + "/locked.mp4";
    std::string tool = Quote(test::ProbeBinary());

    std::optional<PublicScratch> reachable;
    if (::geteuid() == 0) {
        const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (test::RunCommand(asNobody + "true") != 0) {
            GTEST_SKIP() << "running as root without setpriv: every file is readable";
        }
        reachable.emplace();
        const std::filesystem::path& dir = reachable->Dir();
        ASSERT_FALSE(dir.empty()) << "can't make a folder under /tmp";
        const std::filesystem::path binary(test::ProbeBinary());
        std::filesystem::copy_file(binary, dir / binary.filename());
        // The libraries of the build tree: the tool's run path names that folder.
        for (const auto& entry :
             std::filesystem::directory_iterator(binary.parent_path().parent_path())) {
            if (entry.path().filename().string().rfind("libquilex", 0) == 0 &&
                entry.path().extension() == ".so") {
                std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
            }
        }
        tool = asNobody + "env LD_LIBRARY_PATH=" + Quote(dir.string()) + " " +
               Quote((dir / binary.filename()).string());
        if (test::RunCommand(tool + " --help >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "the unprivileged user can't run a copy of the tool from " << dir;
        }
        path = (dir / "locked.mp4").string();
    }
    std::filesystem::copy_file(test::GeneratedMedia("probe_h264_aac.mp4"), path);
    std::filesystem::permissions(path, std::filesystem::perms::none);

    const auto r = probe::RunShell(tool + " info " + Quote(path));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.ErrorJson()["path"], path);
    EXPECT_EQ(r.ErrorJson()["code"], 37);
    EXPECT_EQ(r.ErrorJson()["error"], "Can't open file for reading (Permission denied)");
}

}  // namespace
