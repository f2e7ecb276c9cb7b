// Inputs that once crashed the codec tools or ran into undefined behaviour. Each case
// holds the smallest input that showed the fault and says what broke.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Host/FFHelpers/FFmpeg.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "h264_test_support.h"

namespace cp = Quilex::Proc::CodecParsers;
using h264test::Bytes;

namespace {

constexpr int64_t kUnknown = AV_NOPTS_VALUE;

}  // namespace

// Container times can be anything: a group whose closing time had to be counted from an
// unknown frame duration, or past the 64-bit range, computed it with signed overflow.
// Such times now stay unknown while the known ones are kept.
TEST(CodecRobustness, PTSRestorerTimesThatCannotBeCounted) {
    const Bytes iSlice{0x65, 0x88, 0x80};  // IDR, first_mb 0, slice_type 7 (I)
    const Bytes pSlice{0x41, 0x9A};        // non-IDR, first_mb 0, slice_type 5 (P)
    const Bytes bSlice{0x01, 0x9E};        // non-IDR, first_mb 0, slice_type 6 (B)
    struct Packet {
        const Bytes* slice;
        int64_t dts;
        int64_t duration;
    };
    const struct {
        const char* name;
        std::vector<Packet> packets;  // then the end of the stream
        std::vector<cp::ExternalTS> expected;
    } cases[] = {
        {"unknown duration",
         {{&iSlice, -10000000, kUnknown}, {&bSlice, kUnknown, kUnknown}, {&pSlice, kUnknown, kUnknown}},
         {{kUnknown, -10000000}, {kUnknown, kUnknown}, {kUnknown, kUnknown}}},
        {"past the 64-bit range",
         {{&iSlice, INT64_MAX - 1, 2}, {&pSlice, kUnknown, 2}},
         {{kUnknown, INT64_MAX - 1}, {kUnknown, kUnknown}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cp::H264PTSRestorer restorer(false, 4);
        for (const Packet& p : c.packets) {
            restorer.Push(h264test::MakePacket(h264test::AnnexB({*p.slice}), p.slice == &iSlice,
                                               kUnknown, p.dts, p.duration));
        }
        restorer.Push(nullptr);
        for (const cp::ExternalTS& expected : c.expected) {
            const auto [packet, ts] = restorer.Pull();
            ASSERT_NE(packet, nullptr);
            EXPECT_EQ(ts.pts, expected.pts);
            EXPECT_EQ(ts.dts, expected.dts);
        }
        EXPECT_EQ(restorer.Pull().first, nullptr);
    }
}
