// NAL unit framing: Annex B and length-prefixed splitting, in-place conversion,
// emulation-prevention removal and Exp-Golomb codes.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Host/Core/Exception.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/Unescaping.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using Bytes = std::vector<uint8_t>;

namespace {

std::vector<Bytes> AnnexBUnits(const Bytes& in) {
    cp::NaluList nalus;
    cp::FindAnnexBNalus(in.data(), in.size(), nalus);
    std::vector<Bytes> out;
    for (const auto& [p, n] : nalus) {
        out.emplace_back(p, p + n);
    }
    return out;
}

}  // namespace

TEST(H264Framing, AnnexBSplitting) {
    struct Case {
        const char* name;
        Bytes in;
        std::vector<Bytes> units;
    };
    const Case cases[] = {
        {"4-byte then 3-byte start code",
         {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB},
         {{0x65, 0xAA}, {0x41, 0xBB}}},
        {"start code only", {0, 0, 1}, {}},
        {"no start code", {0x65, 0xAA, 0xBB}, {}},
        {"leading garbage", {0xAA, 0, 0, 1, 0x65}, {{0x65}}},
        {"adjacent start codes give an empty unit", {0, 0, 1, 0, 0, 1, 0x65}, {{}, {0x65}}},
        {"only one zero is trimmed", {0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41}, {{0x65, 0}, {0x41}}},
        {"last unit keeps trailing zeros", {0, 0, 1, 0x65, 0, 0}, {{0x65, 0, 0}}},
        {"empty", {}, {}},
        {"two bytes", {0, 0}, {}},
        {"01 without zeros is payload", {0, 0, 1, 0x65, 1, 0, 1, 0x22}, {{0x65, 1, 0, 1, 0x22}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnnexBUnits(c.in), c.units) << c.name;
    }
}

TEST(H264Framing, AnnexBListIsAppendedTo) {
    const Bytes in{0, 0, 1, 0x65};
    cp::NaluList nalus{{nullptr, 7}};
    cp::FindAnnexBNalus(in.data(), in.size(), nalus);
    ASSERT_EQ(nalus.size(), 2u);
    EXPECT_EQ(nalus[1].first, in.data() + 3);
}

TEST(H264Framing, LengthPrefixedSplitting) {
    const Bytes ok{0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41};
    cp::NaluList nalus;
    cp::FindMP4Nalus(ok.data(), ok.size(), nalus, 4);
    ASSERT_EQ(nalus.size(), 2u);
    EXPECT_EQ(nalus[0].first, ok.data() + 4);
    EXPECT_EQ(nalus[0].second, 2u);
    EXPECT_EQ(nalus[1].second, 1u);

    const Bytes two{0x00, 0x01, 0x65};
    nalus.clear();
    cp::FindMP4Nalus(two.data(), two.size(), nalus, 2);
    ASSERT_EQ(nalus.size(), 1u);

    nalus.clear();
    cp::FindMP4Nalus(ok.data(), 0, nalus, 4);
    EXPECT_TRUE(nalus.empty());

    struct Bad {
        Bytes in;
        size_t lengthSize;
        const char* error;
    };
    const Bad bad[] = {
        {{0, 0, 0, 3, 0x65, 0xAA}, 4, "out of range"},
        {{0, 0, 0, 0}, 4, "bad naluSize"},
        {{0, 0, 0}, 4, "out of range"},
        {{0x65}, 0, "bad naluSize"},
        {{0, 0, 0, 0, 1, 0x65}, 5, "bad naluSize"},
        {{0, 0, 0, 1, 0x65, 0, 0, 0, 9, 0x41}, 4, "out of range"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x65}, 4, "out of range"},
    };
    for (const auto& b : bad) {
        cp::NaluList units;
        EXPECT_EQ(test::RaisedFirstLine(
                      [&] { cp::FindMP4Nalus(b.in.data(), b.in.size(), units, b.lengthSize); }),
                  b.error);
        // Whatever was listed before the error lies inside the buffer.
        for (const auto& [p, n] : units) {
            EXPECT_LE(p + n, b.in.data() + b.in.size());
        }
    }
}

TEST(H264Framing, InPlaceConversion) {
    Bytes four{0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41};
    cp::InplaceConvertMP4ToAnnexB(four.data(), four.size(), 4);
    EXPECT_EQ(four, (Bytes{0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41}));

    Bytes three{0, 0, 2, 0x65, 0xAA};
    cp::InplaceConvertMP4ToAnnexB(three.data(), three.size(), 3);
    EXPECT_EQ(three, (Bytes{0, 0, 1, 0x65, 0xAA}));

    // A malformed buffer is split before anything is written, so it stays as it was.
    const Bytes broken{0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 7, 0x41};
    Bytes copy = broken;
    EXPECT_THROW(cp::InplaceConvertMP4ToAnnexB(copy.data(), copy.size(), 4), std::logic_error);
    EXPECT_EQ(copy, broken);

    // One- and two-byte fields have no room for a start code.
    Bytes small{0, 1, 0x65};
    EXPECT_THROW(cp::InplaceConvertMP4ToAnnexB(small.data(), small.size(), 2), std::logic_error);
}

// Byte-at-a-time forms of the two scans, to hold the block-wise ones against on data dense
// with the bytes that matter (the block scans treat 16 bytes at a time, so the cases that
// matter are runs across block edges and near the end).
Bytes UnescapeByteByByte(const Bytes& in) {
    Bytes out;
    int zeros = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (zeros >= 2 && in[i] == 3 && i + 1 < in.size() && in[i + 1] <= 3) {
            zeros = 0;  // the 03 goes; the zeros before it start no new sequence
            continue;
        }
        out.push_back(in[i]);
        zeros = in[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<Bytes> SplitByteByByte(const Bytes& in) {
    std::vector<size_t> codes;  // where each 00 00 01 begins
    for (size_t i = 0; i + 3 <= in.size(); ++i) {
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
            codes.push_back(i);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t c = 0; c < codes.size(); ++c) {
        const size_t begin = codes[c] + 3;
        size_t end = c + 1 < codes.size() ? codes[c + 1] : in.size();
        if (c + 1 < codes.size() && end > begin && in[end - 1] == 0) {
            --end;
        }
        if (begin < end || c + 1 < codes.size()) {
            units.emplace_back(in.begin() + begin, in.begin() + std::max(begin, end));
        }
    }
    return units;
}

// Random bytes from a small alphabet: short buffers, all of them handled near an end.
Bytes DenseBytes(std::mt19937& random) {
    Bytes data(random() % 80);
    for (auto& byte : data) {
        const uint8_t alphabet[] = {0, 0, 0, 1, 3, 4};
        byte = alphabet[random() % 6];
    }
    return data;
}

// Long buffers strung together from the sequences themselves and stray bytes, so that
// start codes and escapes fall on every offset of the 64-byte scan steps, sit dense or
// sparse, and straddle the steps' edges and the point where the scan ends.
Bytes SequenceBytes(std::mt19937& random) {
    const Bytes pieces[] = {
        {0, 0, 1},
        {0, 0, 0, 1},
        {0, 0, 3},
        {0, 0, 3, 0},
        {0, 0, 3, 3},
        {0, 0, 3, 4},
        {0},
        {0, 0},
        {1},
        {3},
        {0x65},
        {0xFF},
        {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x11, 0x22, 0x33},
    };
    const size_t size = random() % 400;
    Bytes data;
    while (data.size() < size) {
        const Bytes& piece = pieces[random() % std::size(pieces)];
        data.insert(data.end(), piece.begin(), piece.end());
    }
    data.resize(size);
    return data;
}

// Every way of removing escapes this processor can run, whichever RemoveEmulationByte picks.
std::vector<cp::detail::Unescaping> UnescapingWays() {
    std::vector<cp::detail::Unescaping> ways;
    for (const auto way : {cp::detail::Unescaping::RunCopies, cp::detail::Unescaping::Shuffles8,
                           cp::detail::Unescaping::Compress64}) {
        if (cp::detail::CanUnescapeWith(way)) {
            ways.push_back(way);
        }
    }
    return ways;
}

TEST(H264Framing, BlockScansMatchByteByByteScansOnDenseData) {
    std::mt19937 random(7);
    for (auto* make : {DenseBytes, SequenceBytes}) {
        for (int round = 0; round < 3000; ++round) {
            const Bytes data = make(random);
            const Bytes expected = UnescapeByteByByte(data);
            ASSERT_EQ(cp::RemoveEmulationByte(data.data(), data.size()), expected)
                << ::testing::PrintToString(data);
            for (const auto way : UnescapingWays()) {
                ASSERT_EQ(cp::detail::RemoveEmulationByteWith(way, data.data(), data.size()),
                          expected)
                    << "way " << static_cast<int>(way) << ": " << ::testing::PrintToString(data);
            }
            ASSERT_EQ(h264test::SplitAnnexB(data), SplitByteByByte(data))
                << ::testing::PrintToString(data);
        }
    }
}

TEST(H264Framing, RemoveEmulationByte) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0, 0, 3, 4}, {0, 0, 3, 4}},
        {{0, 0, 3}, {0, 0, 3}},
        {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {{0x67, 0, 0, 3, 0, 0x1F}, {0x67, 0, 0, 0, 0x1F}},
        {{0x03, 0, 3, 0, 0, 0x03}, {0x03, 0, 3, 0, 0, 0x03}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp::RemoveEmulationByte(c.in.data(), c.in.size()), c.out);
        for (const auto way : UnescapingWays()) {
            EXPECT_EQ(cp::detail::RemoveEmulationByteWith(way, c.in.data(), c.in.size()), c.out)
                << "way " << static_cast<int>(way);
        }
    }
}

TEST(H264Framing, ExpGolomb) {
    // Bits are given most significant first, padded with ones so that the reader never
    // runs short after the code.
    struct Case {
        Bytes bits;
        uint32_t ue;
        int64_t se;
    };
    const Case cases[] = {
        {{0b1000'0000}, 0, 0},
        {{0b0100'0000}, 1, 1},
        {{0b0110'0000}, 2, -1},
        {{0b0010'0000}, 3, 2},
        {{0b0011'1000}, 6, -3},
        // 31 zeros then 1 and 31 ones: the largest code with a terminating bit.
        {{0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFEu, -0x7FFFFFFFLL},
        // 32 zeros: the next 32 bits are the code number.
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, 0x80000000LL},
    };
    for (const auto& c : cases) {
        Quilex::Core::DataBitInput ue(c.bits.data(), c.bits.size());
        EXPECT_EQ(cp::read_ue(ue), c.ue);
        Quilex::Core::DataBitInput se(c.bits.data(), c.bits.size());
        EXPECT_EQ(cp::read_se(se), c.se);
    }

    // A code cut short by the end of the data fails through the reader.
    const Bytes truncated{0x00, 0x01};
    Quilex::Core::DataBitInput in(truncated.data(), truncated.size());
    EXPECT_THROW(cp::read_ue(in), Quilex::Core::IOException);
    const Bytes zeros{0, 0, 0, 0, 0, 0};
    Quilex::Core::DataBitInput allZero(zeros.data(), zeros.size());
    EXPECT_THROW(cp::read_ue(allZero), Quilex::Core::IOException);
}
