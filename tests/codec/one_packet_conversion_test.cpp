// The one-packet conversions (Mp4toAnnexB, InsertAnnexBHeader) keep the Annex B parameter
// sets of recent extradata and a few payload buffers between calls, per thread. What they
// return must be what converting the extradata afresh gives, whatever changed in between.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Blob.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "codec/CodecSupport.h"
#include "support/Raised.h"

namespace cp = Quilex::Proc::CodecParsers;
using h264test::AnnexB;
using h264test::Blob;
using h264test::Bytes;
using h264test::PayloadBlob;
using h264test::PayloadOf;
using Quilex::IBlob;
using Quilex::SP;

namespace {

const std::string H264 = Quilex::Conf::IFormatCodecVideo::CODEC_ID_H264;
const std::string HEVC = "hevc";

// An avcC record of one SPS and one PPS; `tag` ends the SPS, so that records differ.
Bytes Avcc(uint8_t tag) {
    const Bytes sps{0x67, 0x42, 0xC0, 0x1E, 0xD9, tag};
    const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    return h264test::Concat({{1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())},
                             sps,
                             {1, 0, static_cast<uint8_t>(pps.size())},
                             pps});
}

// An hvcC record made by the library from VPS, SPS and PPS units libx265 wrote (96x64 Main).
Bytes Hvcc() {
    const Bytes vps{0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                    0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x95, 0x94, 0x09};
    const Bytes sps{0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0xA0, 0x30,
                    0x81, 0x05, 0x96, 0x56, 0x54, 0xA4, 0xC2, 0xF0, 0x16, 0x80,
                    0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0C, 0x84};
    const Bytes pps{0x44, 0x01, 0xC0, 0x73, 0xC1, 0x89};
    return PayloadBlob(cp::HEVC_Extradata_AnnexBtoHvcC(Blob(AnnexB({vps, sps, pps}))));
}

// `units` behind 4-byte lengths.
Bytes LengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& unit : units) {
        const auto n = static_cast<uint32_t>(unit.size());
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A slice of `size` bytes filled with `fill`.
Bytes Slice(size_t size, uint8_t fill) {
    Bytes slice(size, fill);
    slice[0] = 0x65;
    return slice;
}

// What a key frame holding `slices` converts to with `extradata`, from a fresh conversion
// of the extradata's parameter sets.
Bytes Expected(const SP<const IBlob>& extradata, const std::string& codecId,
               const std::vector<Bytes>& slices) {
    const SP<const IBlob> sets = codecId == H264 ? cp::H264_Extradata_Mp4toAnnexB(extradata)
                                                 : cp::HEVC_Extradata_hvcCtoAnnexB(extradata);
    Bytes out = PayloadBlob(sets);
    for (const Bytes& slice : slices) {
        const Bytes unit = AnnexB({slice});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A blob whose bytes can be rewritten in place, as a host may do with its extradata.
class RewritableBlob : public Quilex::RefCounted<IBlob> {
public:
    explicit RewritableBlob(Bytes bytes) : m_bytes(std::move(bytes)) {}
    uint8_t* GetData() override { return m_bytes.data(); }
    const uint8_t* GetDataConst() const override { return m_bytes.data(); }
    size_t GetSize() const override { return m_bytes.size(); }
    Bytes& Contents() { return m_bytes; }

private:
    Bytes m_bytes;
};

// What `action` raised: a Quilex::Exception's description, another exception's text, or
// "" for none.
std::string Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Quilex::Exception& e) {
        return "Quilex::Exception " + Quilex::Core::GetDescription(e);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return text.substr(0, text.find('\n'));
    }
    return "";
}

}  // namespace

TEST(OnePacketConversion, GivesWhatAFreshConversionGivesAsTheExtradataChanges) {
    const SP<RewritableBlob> rewritten = Quilex::MakeRef<RewritableBlob>(Avcc(0x10));
    const SP<const IBlob> hevc = Blob(Hvcc());
    // More distinct extradata than are kept, in turn and back again; the same blob before
    // and after its bytes change; a blob let go and another of the same size made after
    // it (likely at its address); extradata already in Annex B, under either codec.
    struct Step {
        SP<const IBlob> extradata;
        std::string codecId;
        std::function<void()> before = {};
    };
    std::vector<Step> steps;
    for (int round = 0; round < 2; ++round) {
        for (uint8_t tag = 0; tag < 6; ++tag) {
            steps.push_back({Blob(Avcc(tag)), H264});
        }
    }
    steps.push_back({rewritten, H264});
    steps.push_back({rewritten, H264, [&] { rewritten->Contents() = Avcc(0x11); }});
    steps.push_back({rewritten, H264, [&] { rewritten->Contents().back() = 0x81; }});
    steps.push_back({Blob(Avcc(0x20)), H264});
    steps.push_back({Blob(Avcc(0x21)), H264});  // made after the previous one went
    steps.push_back({Blob(PayloadBlob(cp::H264_Extradata_Mp4toAnnexB(Blob(Avcc(0x30))))), H264});
    const Bytes annexB = PayloadBlob(cp::H264_Extradata_Mp4toAnnexB(Blob(Avcc(0x31))));
    steps.push_back({hevc, HEVC});
    steps.push_back({Blob(annexB), HEVC});
    steps.push_back({Blob(annexB), H264});
    steps.push_back({hevc, HEVC});

    for (size_t i = 0; i < steps.size(); ++i) {
        Step& step = steps[i];
        if (step.before) {
            step.before();
        }
        const std::vector<Bytes> slices{Slice(100 + i, static_cast<uint8_t>(i)), {0x06, 0x05}};
        const Bytes payload = LengthPrefixed(slices);
        const Bytes expected = Expected(step.extradata, step.codecId, slices);
        const auto converted = cp::Mp4toAnnexB(h264test::MakePacket(payload, true, 40, 20, 10), 4,
                                               step.extradata, step.codecId);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(PayloadOf(*converted), expected) << i;
        EXPECT_EQ(converted->GetPts(), 40);
        EXPECT_TRUE(converted->IsKeyFrame());
        EXPECT_EQ(PayloadOf(*cp::InsertAnnexBHeader(h264test::MakePacket(payload, true), 4,
                                                    step.extradata, step.codecId)),
                  expected)
            << i;
        // No parameter sets for a non-key frame whose lengths have no room for a start
        // code, but a new packet all the same.
        const Bytes slice{0x41, 0x9A, static_cast<uint8_t>(i)};
        EXPECT_EQ(PayloadOf(*cp::Mp4toAnnexB(
                      h264test::MakePacket({0, 3, 0x41, 0x9A, static_cast<uint8_t>(i)}, false), 2,
                      step.extradata, step.codecId)),
                  AnnexB({slice}))
            << i;
    }
}

TEST(OnePacketConversion, ExtradataThatFailsToConvertFailsEveryTime) {
    // Among them an avcC record, which converts as H.264 and is refused as HEVC.
    const Bytes avcc = Avcc(1);
    const SP<const IBlob> good = Blob(avcc);
    const struct {
        SP<const IBlob> extradata;
        std::string codecId;
    } bad[] = {
        {Blob({}), H264}, {Blob(Bytes(avcc.begin(), avcc.begin() + 10)), H264},
        {nullptr, H264},  {good, HEVC},
        {Blob({}), HEVC},
    };
    const Bytes payload = LengthPrefixed({Slice(50, 0x33)});
    const Bytes expected = Expected(good, H264, {Slice(50, 0x33)});
    for (int round = 0; round < 2; ++round) {
        for (const auto& b : bad) {
            const std::string fresh = Failure([&] {
                cp::AnnexBConverter(b.extradata, 4, b.codecId)
                    .Convert(h264test::MakePacket(payload, true));
            });
            ASSERT_FALSE(fresh.empty()) << b.codecId;
            EXPECT_EQ(Failure([&] {
                          cp::Mp4toAnnexB(h264test::MakePacket(payload, true), 4, b.extradata,
                                          b.codecId);
                      }),
                      fresh);
        }
        EXPECT_EQ(PayloadOf(*cp::Mp4toAnnexB(h264test::MakePacket(payload, true), 4, good, H264)),
                  expected);
    }
}

TEST(OnePacketConversion, PacketsHeldAtOnceAndLargePacketsKeepTheirOwnBytes) {
    // Many packets held at once (more buffers than the pool keeps), then let go and the
    // buffers reused; sizes on both sides of the largest pooled payload.
    const SP<const IBlob> extradata = Blob(Avcc(7));
    for (const size_t size : {size_t{3000}, size_t{900}, size_t{1} << 20, (size_t{1} << 20) + 64}) {
        std::vector<SP<Quilex::IDataPacket>> held;
        std::vector<Bytes> expected;
        for (int i = 0; i < 12; ++i) {
            const std::vector<Bytes> slices{Slice(size, static_cast<uint8_t>(0x40 + i))};
            held.push_back(cp::Mp4toAnnexB(h264test::MakePacket(LengthPrefixed(slices), true), 4,
                                           extradata, H264));
            expected.push_back(Expected(extradata, H264, slices));
        }
        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(PayloadOf(*held[i]), expected[i]) << size << " " << i;
        }
    }
}

TEST(OnePacketConversion, ThreadsConvertingWithTheirOwnExtradataGetTheirOwnSets) {
    // Every thread alternates between two extradata of its own and one all share, and
    // hands its last packets to the main thread, which reads them after the thread ended.
    constexpr int THREADS = 8;
    constexpr int PACKETS = 400;
    const SP<const IBlob> shared = Blob(Avcc(0xFF));
    std::atomic<int> wrong{0};
    std::vector<std::vector<SP<Quilex::IDataPacket>>> kept(THREADS);
    std::vector<std::vector<Bytes>> keptExpected(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const SP<const IBlob> own[] = {Blob(Avcc(static_cast<uint8_t>(2 * t))),
                                           Blob(Avcc(static_cast<uint8_t>(2 * t + 1)))};
            const SP<const IBlob>* choices[] = {&own[0], &shared, &own[1]};
            for (int i = 0; i < PACKETS; ++i) {
                const SP<const IBlob>& extradata = *choices[i % 3];
                const std::vector<Bytes> slices{
                    Slice(64 + static_cast<size_t>(i % 7) * 500, static_cast<uint8_t>(t * 16 + i))};
                const Bytes expected = Expected(extradata, H264, slices);
                const SP<Quilex::IDataPacket> out =
                    i % 2
                        ? cp::InsertAnnexBHeader(h264test::MakePacket(LengthPrefixed(slices), true),
                                                 4, extradata, H264)
                        : cp::Mp4toAnnexB(h264test::MakePacket(LengthPrefixed(slices), true), 4,
                                          extradata, H264);
                if (!out || PayloadOf(*out) != expected) {
                    ++wrong;
                }
                if (i >= PACKETS - 5) {
                    kept[t].push_back(out);
                    keptExpected[t].push_back(expected);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < THREADS; ++t) {
        for (size_t i = 0; i < kept[t].size(); ++i) {
            EXPECT_EQ(PayloadOf(*kept[t][i]), keptExpected[t][i]) << t << " " << i;
        }
    }
    kept.clear();  // let go after the threads that made them are gone
}
