// DVD titles as real discs hold them, over the discs of tests/media/dvdhard.list: opening
// a title costs what describing its streams needs, whatever its length.
#include <gtest/gtest.h>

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
