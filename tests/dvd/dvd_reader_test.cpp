// The DVD reader over the disc of tests/media/dvd.list: disc facts against lsdvd, title
// paths, per-title extraction with failures in list order, and the preview picture.
#include <gtest/gtest.h>

#include <boost/exception_ptr.hpp>

#include "Host/Core/Exception.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Host/Pipeline/Registry.h"
#include "Proc/Parsers/DVD/DVDReader.h"
#include "dvd/DVDTestSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using namespace test::dvd;

namespace {

// Each reader gets codec and filter factories of its own, so no test depends on what another did
// with them.
SP<IDVDReader> OpenReader(const std::string& disc) {
    return DVDReader::Create(ioPath(disc), CodecFactoryFF::Create(), FilterFactoryFF::Create());
}

// An exception_ptr cannot be inspected in place, so the error is thrown again and caught by type.
// Anything that is not a Quilex Exception falls to the second handler and yields "(no error)".
std::string ErrorText(const boost::exception_ptr& error) {
    try {
        boost::rethrow_exception(error);
    } catch (const Exception& e) {
        return Core::GetDescription(e);
    } catch (...) {
    }
    return "(no error)";
}

// The registry a host hands to Registrator; keeps only the DVD reader factory.
class DVDFactoryRegistry : public IRegistry {
public:
    void RegisterParserCreator(const SP<IParserCreator>&) override {}
    void RegisterParserFactory(const std::string&, ParserFactory) override {}
    void RegisterDVDReaderFactory(DVDReaderFactory factory) override { dvdReader = factory; }
    // Null until Registrator hands over a factory, which lets the test tell whether it was offered
    // at all.
    DVDReaderFactory dvdReader = nullptr;
};

class DVDReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_disc = DiscFolder();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // m_disc without checking it again.
        ASSERT_FALSE(m_disc.empty());
    }
    std::string m_disc;
};

}  // namespace

TEST_F(DVDReaderTest, ListsTheDiscAsLsdvdDoes) {
    const std::string image = DiscImage();
    // The disc's folder, its VIDEO_TS folder and its ISO image must all be accepted and give the
    // same facts; lsdvd is asked about the same path each time.
    for (const std::string& disc : {m_disc, m_disc + "/VIDEO_TS", image}) {
        SCOPED_TRACE(disc);
        const std::vector<LsdvdTitle> lsdvd = ListWithLsdvd(disc);
        const SP<IDVDReader> reader = OpenReader(disc);
        // Fatal, because the loop indexes lsdvd's list by the reader's count. Titles count from 1
        // and the vector from 0, hence title - 1.
        ASSERT_EQ(reader->GetTitleCount(), lsdvd.size());
        avTime total = 0;
        for (Index title = 1; title <= reader->GetTitleCount(); ++title) {
            EXPECT_EQ(reader->GetChapterCount(title),
                      static_cast<uint32_t>(lsdvd[title - 1].chapters))
                << title;
            EXPECT_NEAR(reader->GetTitleDuration(title), lsdvd[title - 1].duration, ONE_SECOND / 2)
                << title;
            total += reader->GetTitleDuration(title);
        }
        // Compared exactly, unlike the durations above: both sides come from the reader, so no
        // tolerance is needed.
        EXPECT_EQ(reader->GetDiskDuration(), total);
        EXPECT_FALSE(reader->IsEncrypted());
    }
}

TEST_F(DVDReaderTest, RegistrationOffersTheReaderFactory) {
    DVDFactoryRegistry registry;
    Registrator(&registry);
    ASSERT_TRUE(registry.dvdReader);
    const SP<IDVDReader> reader =
        registry.dvdReader(ioPath(m_disc), CodecFactoryFF::Create(), FilterFactoryFF::Create());
    EXPECT_EQ(reader->GetTitleCount(), 3u);
    // The disc has three titles, yet a path for title 7 is still formed: GetTitlePath does not
    // check the number.
    EXPECT_EQ(reader->GetTitlePath(7).utf8string(), "dvd://" + m_disc + ":title=7");
}

TEST_F(DVDReaderTest, RefusesWhatIsNoDisc) {
    const std::string media = test::GeneratedMediaDir();
    for (const std::string& path : {DiscFolder("dvd_damaged"), media, media + "/absent"}) {
        const auto e = test::Raised<ParserException>([&] { OpenReader(path); });
        ASSERT_TRUE(e) << path << " opened";
        EXPECT_EQ(Core::GetDescription(*e), "Can't open DVD") << path;
        EXPECT_EQ(test::ErrorCode(*e), TE_CANT_OPEN_FILE) << path;
    }
}

TEST_F(DVDReaderTest, ReportsEveryTitleInListOrderFailuresIncluded) {
    const SP<IDVDReader> reader = OpenReader(m_disc);
    std::vector<IDVDTitleInfo> reported;
    // One good title, then a number below the first and one past the last. The result is true
    // although two of the three fail; failures travel in each info's error instead.
    EXPECT_TRUE(reader->ExtractTitleInfo({1, 0, 99}, 10, AV_NOPTS_VALUE,
                                         [&](IDVDTitleInfo& info) { reported.push_back(info); }));
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0].title, 1u);
    EXPECT_FALSE(reported[0].error);
    EXPECT_FALSE(reported[0].isLast);
    EXPECT_EQ(reported[0].path.utf8string(), TitlePath(m_disc, 1));
    EXPECT_NEAR(reported[0].duration, 8 * ONE_SECOND, ONE_SECOND / 2);
    EXPECT_TRUE(reported[0].formatFile);
    EXPECT_GE(reported[0].streams.size(), 5u);  // video, two audio, two subpictures
    EXPECT_TRUE(reported[0].preview);
    for (size_t i : {1, 2}) {
        EXPECT_EQ(ErrorText(reported[i].error), "Invalid title number") << i;
        // isLast follows the place in the list, not success: here the failed title 99 carries it.
        EXPECT_EQ(reported[i].isLast, i == 2) << i;
        EXPECT_FALSE(reported[i].preview) << i;
    }
    EXPECT_EQ(reported[1].title, 0u);
    EXPECT_EQ(reported[2].title, 99u);
    // A failed title still carries its path, so a host can tell which one was meant.
    EXPECT_EQ(reported[2].path.utf8string(), TitlePath(m_disc, 99));

    // An empty list calls nothing; a missing callback is refused.
    int calls = 0;
    EXPECT_TRUE(reader->ExtractTitleInfo({}, 10, AV_NOPTS_VALUE, [&](IDVDTitleInfo&) { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(test::RaisedDescription(
                  [&] { reader->ExtractTitleInfo({1}, 10, AV_NOPTS_VALUE, IDVDCallback()); }),
              "Callback is required opened");
}

TEST_F(DVDReaderTest, ACallbackThatThrowsGetsTheTitleAgainAsAFailure) {
    const SP<IDVDReader> reader = OpenReader(m_disc);
    std::vector<IDVDTitleInfo> reported;
    // The first call throws, and the reader calls again for the same title with that exception in
    // info.error. The check on info.error lets the second call return normally.
    reader->ExtractTitleInfo({3}, 0, AV_NOPTS_VALUE, [&](IDVDTitleInfo& info) {
        reported.push_back(info);
        if (!info.error) {
            Core::Raise(DVDReaderException(), "host refused the title");
        }
    });
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_FALSE(reported[0].error);
    EXPECT_EQ(ErrorText(reported[1].error), "host refused the title");
    EXPECT_TRUE(reported[1].isLast);
}

TEST_F(DVDReaderTest, PreviewIsTakenNearTheRequestedShareOfTheTitle) {
    const SP<IDVDReader> reader = OpenReader(m_disc);
    struct Case {
        Index title;
        int percent;
        // Caps the time asked for; AV_NOPTS_VALUE sets no cap. Half of the 8 s title is 4 s, but a
        // cap of 2 s brings the expected picture down to 2 s.
        avTime maxTime;
        avTime expected;
    };
    const std::vector<Case> cases = {
        {1, 50, AV_NOPTS_VALUE, 4 * ONE_SECOND},  // 8 s title, in its second cell
        {1, 50, 2 * ONE_SECOND, 2 * ONE_SECOND},
        {2, 10, AV_NOPTS_VALUE, ONE_SECOND},
        {3, 0, AV_NOPTS_VALUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SP<IVideoFrame> preview;
        reader->ExtractTitleInfo({c.title}, c.percent, c.maxTime,
                                 [&](IDVDTitleInfo& info) { preview = info.preview; });
        // Stays null when the title failed or came without a picture, so this must stop the test
        // before the frame is used.
        ASSERT_TRUE(preview);
        // A seek lands before its target; the picture is the first shown at or after it,
        // and the next keyframe may lie up to one group of pictures (0.6 s) later.
        EXPECT_GE(preview->GetTime(), c.expected - ONE_SECOND / 10);
        // For the capped case the window is 1.9 s to 3 s, so a picture taken at the uncapped 4 s
        // would fail.
        EXPECT_LE(preview->GetTime(), c.expected + ONE_SECOND);
        EXPECT_EQ(preview->GetWidth(), 720);
        EXPECT_EQ(preview->GetHeight(), c.title == 3 ? 480 : 576);
    }
}
