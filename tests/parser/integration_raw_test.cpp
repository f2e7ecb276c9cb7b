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

TEST(IntegrationRaw, ElementaryStreamRateIsItsOwn) {
    // H.264 at 10 fps without a container: the rate is the stream's, not the 25 fps a raw
    // demuxer assumes where it is told none.
    auto parser = OpenParser(test::GeneratedMedia("po_raw.dav"));
    EXPECT_EQ(test::Prop(parser->GetStreamExtInfo(0), Quilex::Conf::IFormatCodecVideo::TAG_FPS)
                  .GetRatio(),
              Quilex::Core::Property::Rational(10, 1));
    EXPECT_EQ(PresentationEnd(ReadPackets(*parser)), 2 * ONE_SECOND);
}
