// DVD titles as real discs hold them, over the discs of tests/media/dvdhard.list and
// dvd.list: opening a title costs what describing its streams needs, whatever its length;
// damaged units are skipped, and said to be.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <mutex>

#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/DVD/ParserDVD.h"
#include "dvd/DVDTestSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using namespace test::dvd;

namespace {

// Bytes the title's input read while the parser opened it.
int64_t BytesReadAtOpen(const std::string& path, const SettingsParser& settings = {}) {
    const auto context = AVFormatContextInputDVD::OpenDVD(ioPath(path));
    const SP<IParser> parser = ParserDVD::Create(context, settings);
    return context->Get()->pb->bytes_read;
}

std::string HighRateTitle() {
    const std::string disc = DiscFolder("dvd_hirate_disc");
    return disc.empty() ? std::string() : TitlePath(disc, 1);
}

// The warnings logged while it lives.
class WarningLog : public google::LogSink {
public:
    WarningLog() { google::AddLogSink(this); }
    ~WarningLog() override { google::RemoveLogSink(this); }
    void send(google::LogSeverity severity, const char*, const char*, int,
              const google::LogMessageTime&, const char* message, size_t length) override {
        if (severity == google::GLOG_WARNING) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_text += std::string(message, length) + "\n";
        }
    }
    std::string Text() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

// The latest video packet time of a whole read.
avTime VideoEnd(IParser& parser, size_t& packets) {
    avTime end = AV_NOPTS_VALUE;
    const std::vector<Packet> all = ReadAll(parser);
    packets = all.size();
    for (const Packet& packet : all) {
        if (parser.GetStreamType(packet.stream) == MEDIA_TYPE_VIDEO &&
            packet.pts != AV_NOPTS_VALUE) {
            end = std::max(end, packet.pts);
        }
    }
    return end;
}

}  // namespace

// Opening read the whole 30 MB title twice: the analysis rewound by a timestamp search,
// which over a title's byte stream reads on to its end.
TEST(DVDOpenCost, OpeningATitleReadsLittleMoreThanStreamProbing) {
    const std::string title = HighRateTitle();
    ASSERT_FALSE(title.empty());
    // Stream probing reads its 5 MB; the rest of the analysis reads the first seconds.
    EXPECT_LT(BytesReadAtOpen(title), 8000000);
}

// The open budget was that of the parser's own defaults, whatever the host asked for.
TEST(DVDOpenCost, TheOpenBudgetAppliesToTitles) {
    const std::string title = HighRateTitle();
    ASSERT_FALSE(title.empty());
    SettingsParser tight;
    tight.maxOpenBytes = 1;
    // Past the budget only stream probing has read: the analysis reads nothing more.
    EXPECT_LT(BytesReadAtOpen(title, tight), BytesReadAtOpen(title));
}

// One zeroed NAV pack stopped the title there (in the middle: half of it read; the second
// one: nothing past the first half second, or no open at all), with exit 0: the damaged
// unit is skipped, everything else delivered, and the skip is logged.
TEST(DVDDamage, ReadsThroughAnUnreadableNavPack) {
    const std::string whole = DiscFolder("dvd_nav_disc");
    ASSERT_FALSE(whole.empty());
    size_t wholePackets = 0;
    const avTime wholeEnd = VideoEnd(*OpenTitle(TitlePath(whole, 1)), wholePackets);
    for (const char* damaged : {"dvd_nav_mid", "dvd_nav_start"}) {
        SCOPED_TRACE(damaged);
        const std::string disc = DiscFolder(damaged);
        ASSERT_FALSE(disc.empty());
        WarningLog log;
        size_t packets = 0;
        avTime end = AV_NOPTS_VALUE;
        ASSERT_NO_THROW(end = VideoEnd(*OpenTitle(TitlePath(disc, 1)), packets));
        EXPECT_EQ(end, wholeEnd);
        // One unit of half a second is lost, of the 10 s.
        EXPECT_GE(packets, wholePackets * 9 / 10);
        EXPECT_LT(packets, wholePackets);
        EXPECT_NE(log.Text().find("skipped unreadable sectors"), std::string::npos) << log.Text();
    }
}

// A VOB cut at 60 % of its title: the title ends at the cut and says so.
TEST(DVDDamage, ATitleWhoseDataIsMissingEndsWhereItStopsAndSaysSo) {
    const std::string disc = DiscFolder("dvd_nav_cut");
    ASSERT_FALSE(disc.empty());
    WarningLog log;
    size_t packets = 0;
    const avTime end = VideoEnd(*OpenTitle(TitlePath(disc, 1)), packets);
    EXPECT_GT(end, 5 * ONE_SECOND);
    EXPECT_LT(end, 7 * ONE_SECOND);
    EXPECT_NE(log.Text().find("the title ends there"), std::string::npos) << log.Text();
}

// Subpicture streams were numbered in the order their first packets came (French, shown
// from 0.5 s, before English, declared first), and the NAV packets were stream 0.
TEST(DVDStreamOrder, StreamsFollowTheTitlesStreamTable) {
    const std::string disc = DiscFolder("dvd_late_first_sub_disc");
    ASSERT_FALSE(disc.empty());
    const SP<IParser> parser = OpenTitle(TitlePath(disc, 1));
    std::vector<std::pair<MediaType, std::string>> streams;
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        const SP<const Conf::IFormatCodec> description = parser->GetStreamExtInfo(i);
        const Core::Property* language =
            description ? description->Properties().FindChild(Conf::IFormatCodec::TAG_LANGUAGE)
                        : nullptr;
        streams.emplace_back(parser->GetStreamType(i), language ? language->GetString() : "");
    }
    ASSERT_GE(streams.size(), 5u);
    const std::vector<std::pair<MediaType, std::string>> declared{{MEDIA_TYPE_VIDEO, ""},
                                                                  {MEDIA_TYPE_AUDIO, "en"},
                                                                  {MEDIA_TYPE_AUDIO, "de"},
                                                                  {MEDIA_TYPE_SUBTITLE, "en"},
                                                                  {MEDIA_TYPE_SUBTITLE, "fr"}};
    EXPECT_EQ(std::vector(streams.begin(), streams.begin() + 5), declared);
    for (size_t i = 5; i < streams.size(); ++i) {
        EXPECT_NE(streams[i].first, MEDIA_TYPE_VIDEO) << i;
    }
    // The packets go with their streams: the English stream's first unit is the one at 2.5 s.
    for (const Packet& packet : ReadAll(*parser)) {
        if (packet.stream == 3) {
            EXPECT_GT(packet.pts, 2 * ONE_SECOND);
            break;
        }
    }
}
