// Reading from the start, at open and after a seek to 0, delivers every packet a plain
// libavformat read loop delivers: a seek of the streams to time 0 skips what muxers store
// before it (audio priming packets, pictures stored ahead of the earliest audio, a whole
// second of pictures stored before an earlier-starting audio stream).
#include <gtest/gtest.h>

#include "parser/ParserSupport.h"

using namespace test;

namespace {

void ExpectEveryPacketFromTheStart(const std::string& path) {
    const auto expected = PlainReadTotals(path);
    auto parser = OpenParser(path);
    EXPECT_EQ(Totals(ReadPackets(*parser)), expected) << "read after opening";
    parser->Seek(parser->GetSeekStream(), 0);
    EXPECT_EQ(Totals(ReadPackets(*parser)), expected) << "read after a seek to 0";
}

}  // namespace

TEST(IntegrationRewind, ReadingFromTheStartLosesNoPacket) {
    for (const char* name : {"integ_priming.mp4", "integ_bframes.flv", "integ_offset.ogv"}) {
        SCOPED_TRACE(name);
        ExpectEveryPacketFromTheStart(test::GeneratedMedia(name));
    }
}

TEST(IntegrationRewind, SampleWithAnEmptyEditKeepsItsPrimingPacket) {
    const std::string path = test::SharedMedia("mp4_edit_list_positive_shift.mp4");
    if (path.empty()) {
        GTEST_SKIP() << "shared sample mp4_edit_list_positive_shift.mp4 is absent";
    }
    ExpectEveryPacketFromTheStart(path);
}
