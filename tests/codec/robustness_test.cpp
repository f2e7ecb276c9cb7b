// Inputs that once crashed the codec tools, ran into undefined behaviour or came out
// wrong. Each case holds the smallest input that showed the fault and says what broke.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Host/Core/Blob.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/CodecParsers/AACCodecParser.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using h264test::Bytes;
using Quilex::IBlob;
using Quilex::SP;

namespace {

constexpr int64_t NO_PTS = AV_NOPTS_VALUE;

Bytes BytesOf(const SP<const IBlob>& blob) {
    return blob ? Bytes(blob->GetDataConst(), blob->GetDataConst() + blob->GetSize()) : Bytes{};
}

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
         {{&iSlice, -10000000, NO_PTS}, {&bSlice, NO_PTS, NO_PTS}, {&pSlice, NO_PTS, NO_PTS}},
         {{NO_PTS, -10000000}, {NO_PTS, NO_PTS}, {NO_PTS, NO_PTS}}},
        {"past the 64-bit range",
         {{&iSlice, INT64_MAX - 1, 2}, {&pSlice, NO_PTS, 2}},
         {{NO_PTS, INT64_MAX - 1}, {NO_PTS, NO_PTS}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cp::H264PTSRestorer restorer(false, 4);
        for (const Packet& p : c.packets) {
            restorer.Push(h264test::MakePacket(h264test::AnnexB({*p.slice}), p.slice == &iSlice,
                                               NO_PTS, p.dts, p.duration));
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

// A CRC-protected ADTS header with channel configuration 0 and a PCE. Written again
// without its CRC (the 7 fixed bytes alone, or the header rebuilt from the record), the
// header still said protection_absent 0: readers took the first bytes after it for the
// CRC, so the PCE, or the frame's first payload bytes, were lost.
TEST(CodecRobustness, ADTSHeaderWrittenWithoutItsCRCSaysSo) {
    static constexpr uint8_t PROTECTED_HEADER_WITH_PCE[] = {
        0xff, 0xfa, 0x16, 0x03, 0x01, 0x08, 0x00, 0x18, 0x90, 0xb6, 0xb6, 0xb6,
        0x00, 0x00, 0x00, 0x07, 0x02, 0x01, 0x00, 0xff, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x05, 0x15, 0x75, 0x23, 0x00, 0x00};
    const cp::ADTSHeader header =
        cp::DataToADTSHeader(PROTECTED_HEADER_WITH_PCE, sizeof PROTECTED_HEADER_WITH_PCE);
    ASSERT_EQ(header.protectionAbsent, 0);
    ASSERT_NE(header.pce, nullptr);

    const SP<const IBlob> written = cp::ADTSHeaderToData(header);
    EXPECT_EQ(written->GetDataConst()[1] & 1, 1) << "protection_absent";
    EXPECT_EQ(BytesOf(cp::ADTSHeaderToASCExtradata(written)),
              BytesOf(cp::AudioSpecificConfigToData(cp::ADTStoASC(header))));

    const Bytes payload{0x21, 0x10, 0x04};
    const SP<const IBlob> source =
        Quilex::BlobFF::Create(PROTECTED_HEADER_WITH_PCE, sizeof PROTECTED_HEADER_WITH_PCE);
    const auto framed = cp::InsertADTSHeader(h264test::MakePacket(payload, true), source, false);
    const Bytes frame = h264test::PayloadOf(*framed);
    ASSERT_EQ(cp::GetADTSHeaderSize(frame.data(), frame.size()), 7u);
    EXPECT_EQ(Bytes(frame.begin() + 7, frame.end()), payload);
}
