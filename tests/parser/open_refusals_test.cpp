// Sources the parser refuses: the error codes, descriptions and what the tracker hears
// first. Every refusal must leave nothing allocated (run under the sanitizer build).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Host/Core/DataInput.h"
#include "Proc/Parsers/ParserFF/Export.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;

namespace {

// An input whose path cannot be read, as a host input on a vanished network share.
class FailingInput : public RefCounted<Core::IDataInput> {
public:
    explicit FailingInput(TranscodingErrors code) : m_code(code) {}
    // Reading gives no bytes and seeking is refused, but neither raises: in this class the
    // exception can come only from GetPath().
    size_t Read(void*, size_t) override { return 0; }
    bool SetPosition(uint64_t) override { return false; }
    uint64_t GetPosition() const override { return 0; }
    int64_t GetSize() const override { return -1; }
    ioPath GetPath() const override {
        // TE_NONE selects an exception with no error code attached, which leaves the parser to
        // supply one. Any other value travels inside the exception.
        if (m_code == TE_NONE) {
            Core::Raise(Core::IOException(), "share unreachable");
        }
        Core::Raise(Core::IOException() << TagTranscodingErrorCode(m_code), "share unreachable");
    }

private:
    TranscodingErrors m_code;
};

// An input with a path and no bytes. The file need not exist, so the outcome depends on what the
// parser makes of the path.
SP<Core::IDataInput> PathOnly(const std::string& path) {
    return Core::DataInputMemory::CreateCopy("", 0, ioPath(path));
}

SP<Core::IDataInput> File(const std::string& path) { return Core::DataInputFile::Create(path); }

SP<Core::IDataInput> Generated(const std::string& name) { return File(test::GeneratedMedia(name)); }

// One source with what its refusal must look like to the caller and to the tracker. The input and
// the detail are functions, so media is generated and paths are read only when the row's turn
// comes.
struct Refusal {
    const char* name;
    std::function<SP<Core::IDataInput>()> input;
    TranscodingErrors code;
    const char* description;  // exact, or the prefix before " (" for FFmpeg texts
    // Kept apart from the description because the tracker's text can differ: some rows add the
    // file extension or another word at the end.
    const char* trackerMessage;
    std::function<std::string()> trackerDetail;
};

}  // namespace

TEST(ParserRefusals, CodesDescriptionsAndTrackerReports) {
    const std::string garbage(8192, '\x5a');
    const std::string missing = "/nonexistent/dir/missing.mp4";
    const std::string scratch = test::GeneratedMediaDir() + "/refusals";
    std::filesystem::create_directories(scratch);
    const std::string empty = scratch + "/empty.mp4", text = scratch + "/notes.mp4";
    // Opening for output creates the file with zero bytes, or cuts one left by an earlier run back
    // to zero.
    std::ofstream(empty).close();
    // The temporary stream is destroyed at the end of this statement, which writes the text out
    // before any parser opens the file.
    std::ofstream(text) << "Shopping list: milk, eggs, bread.\n";
    // The lambdas capture the strings above by reference, which holds because they are called
    // before this test returns. In the first row the file is absent as well, yet the extension is
    // what gets reported: that check comes first. It also shows the extension in lower case, .XYZ
    // becoming .xyz.
    const Refusal refusals[] = {
        {"unsupported extension", [] { return PathOnly("/nonexistent/clip.XYZ"); },
         TE_CANT_OPEN_FILE, "Can't open file: unsupported file extension .xyz",
         "Can't open file: unsupported file extension .xyz found",
         [] { return std::string("ParserFF"); }},
        {"missing file", [&] { return PathOnly(missing); }, TE_CANT_OPEN_FILE,
         "Can't open file: file is absent or you haven't access rights",
         "Can't open file: file is absent or you haven't access rights", [&] { return missing; }},
        {"garbage bytes",
         [&] { return Core::DataInputMemory::Create(garbage.data(), garbage.size()); },
         TE_CANT_OPEN_FILE, "Can't open memory stream: can't guess format",
         "Can't open memory stream: can't guess format", [] { return std::string(); }},
        // Files that are there and readable, named as media.
        {"empty file", [&] { return File(empty); }, TE_CANT_OPEN_FILE,
         "Can't open file: the file is empty", "Can't open file: the file is empty",
         [&] { return empty; }},
        {"text file", [&] { return File(text); }, TE_NO_INPUT_FORMAT,
         "Unsupported format: libavformat recognises no format in the file",
         "Unsupported format: libavformat recognises no format in the file", [&] { return text; }},
        {"MP4 cut before its index", [] { return Generated("probe_truncated.mp4"); },
         TE_CANT_OPEN_FILE,
         "Can't open file: libavformat's mov,mp4,m4a,3gp,3g2,mj2 demuxer can't read it",
         "Can't open file: libavformat's mov,mp4,m4a,3gp,3g2,mj2 demuxer can't read it",
         [] { return test::GeneratedMedia("probe_truncated.mp4"); }},
        {"MXF with JPEG 2000", [] { return Generated("po_j2k.mxf"); }, TE_STREAM_INFO_NOT_FOUND,
         "Can't find stream info", "Can't find stream info .mxf",
         [] { return std::string("Open"); }},
        {"samples past the end of a cut MP4", [] { return Generated("rw_cut_before_samples.mp4"); },
         TE_CANT_OPEN_FILE, "Can't read file: none of its packets can be read",
         "Can't read file: none of its packets can be read .mp4",
         [] { return test::GeneratedMedia("rw_cut_before_samples.mp4"); }},
        {"DRM-protected AAC", [] { return Generated("po_drm.m4a"); }, TE_DRM_PROTECTED,
         "Unsupported format - DRM encrypted M4P", "Unsupported format - DRM encrypted M4P",
         [] { return std::string(); }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const auto tracker = MakeRef<test::RecordingTracker>();
        // Raised gives the caught exception, or an empty result if nothing was thrown. A new
        // tracker for each row keeps reports from mixing.
        const auto e = test::Raised<ParserException>(
            [&] { ParserFF::Create(refusal.input(), SettingsParser(), tracker); });
        // An ASSERT here would leave the whole test; recording the failure and continuing lets the
        // remaining rows run.
        if (!e) {
            ADD_FAILURE() << "opened";
            continue;
        }
        EXPECT_EQ(test::ErrorCode(*e), refusal.code);
        const std::string text = Quilex::Core::GetDescription(*e);
        // Accepts the exact text, or the text followed by an opening bracket. "Can't open file:
        // the file is empty (x)" would pass, while the same sentence continued without a bracket
        // would not.
        EXPECT_TRUE(text == refusal.description ||
                    text.rfind(std::string(refusal.description) + " (", 0) == 0)
            << text;
        // One refusal must be reported exactly once, not again at each level the exception passes
        // through. The assertion also protects the index below.
        ASSERT_EQ(tracker->exceptions.size(), 1u);
        EXPECT_EQ(tracker->exceptions[0].key, ICoreTracker::CORE_EXCEPTION_FILE_OPEN);
        EXPECT_EQ(tracker->exceptions[0].message, refusal.trackerMessage);
        EXPECT_EQ(tracker->exceptions[0].detail, refusal.trackerDetail());
    }
}

TEST(ParserRefusals, StreamInfoRefusalNamesTheMuxer) {
    // The tracker is null here, so the refusal must work with nobody to report to.
    const auto e = test::Raised<ParserException>(
        [] { ParserFF::Create(Generated("po_j2k.mxf"), SettingsParser(), nullptr); });
    ASSERT_TRUE(e) << "opened";
    ASSERT_NE(boost::get_error_info<TagMuxerID>(*e), nullptr);
    EXPECT_EQ(*boost::get_error_info<TagMuxerID>(*e), "mxf");
    // Only the presence of a stream index is required; which stream it names is left open.
    ASSERT_NE(boost::get_error_info<TagStreamIndex>(*e), nullptr);
    ASSERT_NE(boost::get_error_info<Core::TagFilename>(*e), nullptr);
    EXPECT_EQ(*boost::get_error_info<Core::TagFilename>(*e), test::GeneratedMedia("po_j2k.mxf"));
}

TEST(ParserRefusals, InputFailuresGetTheIOCodeUnlessTheyCarryOne) {
    // Without a code the parser must add TE_IO_FAILURE. A code already present must come through
    // unchanged, even one that has nothing to do with input.
    for (const auto& [given, expected] :
         {std::pair{TE_NONE, TE_IO_FAILURE},
          std::pair{TE_DURATION_NOT_DETECTED, TE_DURATION_NOT_DETECTED}}) {
        SCOPED_TRACE(given);
        // The exception is expected as an IOException: the parser adds to the input's own
        // exception and does not turn it into a ParserException. The description below must
        // survive as well.
        const auto e = test::Raised<Core::IOException>(
            [&] { ParserFF::Create(MakeRef<FailingInput>(given), SettingsParser(), nullptr); });
        ASSERT_TRUE(e) << "opened";
        EXPECT_EQ(test::ErrorCode(*e), expected);
        EXPECT_EQ(Quilex::Core::GetDescription(*e), "share unreachable");
    }
}

TEST(ParserFactory, SendsDVDPathsAwayFromTheContainerParser) {
    // The first path has no title and is refused for its form. The second names title 2, so it
    // passes that check and fails only when the disc is opened.
    const struct {
        const char* path;
        const char* description;
    } cases[] = {
        {"dvd:///media/disc",
         "Invalid dvd path. Path must contain title, for instance: 'dvd://path_to_dvd:title=1'"},
        // The prefix anywhere in the path makes it a DVD path.
        {"/mnt/x/dvd:///media/disc:title=2", "Can't open DVD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto tracker = MakeRef<test::RecordingTracker>();
        const auto e = test::Raised<ParserException>(
            [&] { CreateParserFF(PathOnly(c.path), SettingsParser(), tracker); });
        EXPECT_TRUE(e) << "opened";
        // EXPECT_TRUE does not stop the test, so e may still be empty here and must be tested
        // before it is dereferenced.
        EXPECT_EQ(e ? Quilex::Core::GetDescription(*e) : "", c.description);
        // Nothing of the container parser ran.
        EXPECT_TRUE(tracker->exceptions.empty());
    }
}
