// Frame rates measured from the timestamps of B-frame streams whose declared rate is
// wrong: the measurement covers the clip from its first packet and is not thrown off by
// the decoding order.
#include <gtest/gtest.h>

#include "parser/ParserSupport.h"

using Quilex::Conf::IFormatCodecVideo;
using Quilex::Core::Property;

namespace {

Property::Rational FrameRateOf(const std::string& path) {
    const auto video = test::FirstStream(test::OpenParser(path), Quilex::MEDIA_TYPE_VIDEO);
    return test::Prop(video, IFormatCodecVideo::TAG_FPS).GetRatio();
}

}  // namespace

TEST(IntegrationFrameRate, ShortBFrameClipDeclaring1000) {
    EXPECT_EQ(FrameRateOf(test::GeneratedMedia("integ_fps1000.flv")), Property::Rational(30, 1));
    // The same in a real-world FLV (29.97 fps, measured to the nearest integer).
    const std::string sample = test::SharedMedia("flv_sample.flv");
    if (sample.empty()) {
        GTEST_SKIP() << "shared sample flv_sample.flv is absent";
    }
    EXPECT_EQ(FrameRateOf(sample), Property::Rational(30, 1));
}
