// quilex-probe as a host: --plugin loads a plug-in library and registers it, --version
// names the library and the FFmpeg libraries the tool runs with.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Host/FFmpeg/FFmpeg.h"
#include "tools/ProbeRun.h"

namespace {

using probe::Quote;

// The plug-in loaded from its file describes a source exactly as the linked one does,
// and a DVD disc is read through the DVD reader factory it registered.
TEST(ProbePlugin, LoadedPluginOpensSourcesAsTheLinkedOne) {
    const std::string plugin = "--plugin " + Quote(test::PluginLibrary()) + " ";
    const std::string file = Quote(test::GeneratedMedia("probe_h264_aac.mp4"));
    const auto linked = probe::Run("info " + file);
    const auto loaded = probe::Run(plugin + "info " + file);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, linked.out);

    const std::string disc = Quote(test::GeneratedMedia("dvd_disc.iso"));
    const auto dvd = probe::Run(plugin + "dvd " + disc + " --titles 1");
    ASSERT_EQ(dvd.status, 0) << dvd.err;
    EXPECT_EQ(dvd.Json()["titles"][0]["chapters"], 3) << dvd.out;
}

// A file that is no plug-in ends like a refused source: status 2 and the error object,
// naming the file, before any source is opened.
TEST(ProbePlugin, FileThatIsNoPluginIsRefused) {
    struct Case {
        std::string plugin;
        std::string error;
    };
    const Case cases[] = {
        {test::HostLibrary(), "Not a plug-in: " + test::HostLibrary() + " has no Registrator"},
        {test::GeneratedMedia("probe_h264_aac.mp4"), "Can't load the plug-in: "},
        {"/nonexistent/libquilex.so", "Can't load the plug-in: "},
        // A bare name is a file in the current folder, not a search of the library path.
        {"libc.so.6", "Can't load the plug-in: ./libc.so.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const auto r = probe::Run("--plugin " + Quote(c.plugin) + " info " +
                                  Quote(test::GeneratedMedia("probe_h264_aac.mp4")));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        const auto error = r.ErrorJson();
        EXPECT_EQ(error["path"], c.plugin) << error;
        EXPECT_TRUE(error["code"].is_null()) << error;
        EXPECT_EQ(error["error"].get<std::string>().rfind(c.error, 0), 0u) << error;
    }
    EXPECT_EQ(probe::Run("info x --plugin").status, 1);
}

TEST(ProbePlugin, VersionNamesTheLibraryAndFFmpeg) {
    const auto r = probe::Run("--version");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quilex " QUILEX_TEST_VERSION "\n"), std::string::npos) << r.out;
    // The libraries the tool runs on are those the test runs on.
    const std::pair<const char*, unsigned> libraries[] = {{"libavformat", avformat_version()},
                                                          {"libavcodec", avcodec_version()},
                                                          {"libavutil", avutil_version()}};
    for (const auto& [name, version] : libraries) {
        EXPECT_NE(
            r.out.find(std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(version)) + "."),
            std::string::npos)
            << r.out;
    }
}

}  // namespace
