// Elementary streams without any timestamps: the duration is measured from the packet
// durations of the whole stream, read from its first byte.
#include <gtest/gtest.h>

#include "parser/ParserSupport.h"

using namespace test;

TEST(IntegrationRaw, ElementaryStreamDurationIsMeasuredFromItsStart) {
    for (const char* name : {"read_raw.h264", "integ_raw.hevc"}) {
        SCOPED_TRACE(name);
        auto parser = OpenParser(test::GeneratedMedia(name));
        EXPECT_NEAR(parser->GetDuration(), 2 * ONE_SECOND, ONE_SECOND / 10);
        // The bitrate shared out follows: the file's bytes over 2 s, not over nothing.
        const int64_t bitrate =
            test::Prop(parser->GetStreamExtInfo(0), Quilex::Conf::IFormatCodec::TAG_BITRATE)
                .GetInt();
        EXPECT_NEAR(static_cast<double>(bitrate), static_cast<double>(parser->GetSize()) * 8 / 2,
                    static_cast<double>(bitrate) / 10);
    }
}
