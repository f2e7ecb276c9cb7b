// Packet conversion between the length-prefixed and the Annex B framing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using h264test::AnnexB;
using h264test::Blob;
using h264test::Bytes;
using h264test::PayloadOf;
using Quilex::SP;

namespace {

const std::string H264_CODEC = Quilex::Conf::IFormatCodecVideo::CODEC_ID_H264;
const Bytes SPS_UNIT{0x67, 0x42, 0xC0, 0x1E, 0xD9};
const Bytes PPS_UNIT{0x68, 0xCE, 0x3C, 0x80};
const Bytes AVCC_RECORD{1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    5,    0x67, 0x42,
                        0xC0, 0x1E, 0xD9, 1,    0,    4,    0x68, 0xCE, 0x3C, 0x80};

// Units behind big-endian lengths of `lengthSize` bytes.
Bytes LengthPrefixed(std::initializer_list<Bytes> units, size_t lengthSize) {
    Bytes out;
    for (const auto& u : units) {
        for (size_t i = lengthSize; i > 0; --i) {
            out.push_back(static_cast<uint8_t>(u.size() >> (8 * (i - 1))));
        }
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

bool IsParameterSet(const Bytes& unit) {
    return !unit.empty() && ((unit[0] & 0x1F) == 7 || (unit[0] & 0x1F) == 8);
}

}  // namespace

TEST(H264Conversion, LengthPrefixedToAnnexB) {
    const Bytes idr{0x65, 0x88, 0x84, 0x00};
    const Bytes slice{0x41, 0x9A, 0x02};
    const Bytes sei{0x06, 0x05, 0x01, 0x80};

    // Key frame, 4-byte lengths: a new packet, parameter sets in front.
    const auto key = h264test::MakePacket(LengthPrefixed({sei, idr}, 4), true, 40000, 0, 40000);
    const auto converted = cp::Mp4toAnnexB(key, 4, Blob(AVCC_RECORD), H264_CODEC);
    ASSERT_NE(converted, key);
    EXPECT_EQ(PayloadOf(*converted), AnnexB({SPS_UNIT, PPS_UNIT, sei, idr}));
    EXPECT_EQ(converted->GetPts(), 40000);
    EXPECT_EQ(converted->GetDts(), 0);
    EXPECT_EQ(converted->GetDuration(), 40000);
    EXPECT_TRUE(converted->IsKeyFrame());
    EXPECT_EQ(PayloadOf(*key), LengthPrefixed({sei, idr}, 4)) << "the source was changed";

    // Non-key frames with 3- or 4-byte lengths are rewritten where they are.
    for (const size_t lengthSize : {size_t{3}, size_t{4}}) {
        const auto nonKey = h264test::MakePacket(LengthPrefixed({slice, sei}, lengthSize), false);
        const uint8_t* before = nonKey->GetData()->GetDataConst();
        const SP<const Quilex::IDataPacket> constPacket = nonKey;
        EXPECT_EQ(cp::Mp4toAnnexB(constPacket, lengthSize, Blob(AVCC_RECORD), H264_CODEC),
                  constPacket);
        EXPECT_EQ(nonKey->GetData()->GetDataConst(), before);
        const Bytes startCode = lengthSize == 4 ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
        EXPECT_EQ(PayloadOf(*nonKey), h264test::Concat({startCode, slice, startCode, sei}));
    }

    // 1- and 2-byte lengths have no room for a start code: a new packet even when not key,
    // 4-byte start codes, no parameter sets.
    for (const size_t lengthSize : {size_t{1}, size_t{2}}) {
        const auto nonKey = h264test::MakePacket(LengthPrefixed({slice, sei}, lengthSize), false);
        const auto out = cp::Mp4toAnnexB(nonKey, lengthSize, Blob(AVCC_RECORD), H264_CODEC);
        ASSERT_NE(out, nonKey);
        EXPECT_EQ(PayloadOf(*out), AnnexB({slice, sei}));
    }

    // Annex B extradata is used as it is.
    const auto key2 = h264test::MakePacket(LengthPrefixed({idr}, 2), true);
    EXPECT_EQ(PayloadOf(*cp::Mp4toAnnexB(key2, 2, Blob(AnnexB({SPS_UNIT, PPS_UNIT})), H264_CODEC)),
              AnnexB({SPS_UNIT, PPS_UNIT, idr}));

    struct Bad {
        const char* name;
        size_t lengthSize;
        Bytes payload;
        bool key;
        const char* error;
    };
    const Bad bad[] = {
        {"length size 0", 0, LengthPrefixed({idr}, 4), false, "Invalid header size"},
        {"length size 0, key", 0, LengthPrefixed({idr}, 4), true, "Invalid header size"},
        {"length past the payload", 4, {0, 0, 0, 9, 0x41}, false, "out of range"},
        {"length past the payload, key", 4, {0, 0, 0, 9, 0x41}, true, "out of range"},
        {"zero length", 2, {0, 0}, false, "bad naluSize"},
    };
    for (const auto& b : bad) {
        const auto packet = h264test::MakePacket(b.payload, b.key);
        EXPECT_EQ(test::RaisedFirstLine([&] {
                      cp::Mp4toAnnexB(packet, b.lengthSize, Blob(AVCC_RECORD), H264_CODEC);
                  }),
                  b.error)
            << b.name;
        EXPECT_EQ(PayloadOf(*packet), b.payload) << b.name << ": the packet was changed";
    }
    // The extradata converter's errors come through.
    const auto keyFrame = h264test::MakePacket(LengthPrefixed({idr}, 4), true);
    EXPECT_EQ(
        test::RaisedDescription([&] { cp::InsertAnnexBHeader(keyFrame, 4, Blob({}), H264_CODEC); }),
        "Not enougth data to determine h264 header type");
    EXPECT_EQ(cp::Mp4toAnnexB(SP<Quilex::IDataPacket>(), 4, Blob(AVCC_RECORD), H264_CODEC),
              nullptr);
}

TEST(H264Conversion, ASharedPayloadIsCopiedBeforeItIsRewritten) {
    const Bytes slice{0x41, 0x9A, 0x02};
    const Bytes sei{0x06, 0x05, 0x01, 0x80};
    for (const size_t lengthSize : {size_t{3}, size_t{4}}) {
        SCOPED_TRACE(lengthSize);
        const Bytes lengthPrefixed = LengthPrefixed({slice, sei}, lengthSize);
        const auto packet = h264test::MakePacket(lengthPrefixed, false, 40000, 0, 40000);
        // A second reference to the same buffer, as CopyPacket hands out.
        const SP<Quilex::IDataPacket> other = Quilex::DataPacketFF::Create(
            Quilex::CopyPacket(packet->GetAVPacket()), Quilex::MEDIA_TYPE_VIDEO, 40000, 0, 40000);
        ASSERT_EQ(other->GetAVPacket()->data, packet->GetAVPacket()->data);

        const auto converted = cp::Mp4toAnnexB(packet, lengthSize, Blob(AVCC_RECORD), H264_CODEC);
        const Bytes annexB =
            lengthSize == 4 ? AnnexB({slice, sei})
                            : Bytes{0, 0, 1, 0x41, 0x9A, 0x02, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};
        EXPECT_EQ(PayloadOf(*converted), annexB);
        EXPECT_EQ(converted->GetPts(), 40000);
        EXPECT_EQ(converted->GetDuration(), 40000);
        EXPECT_EQ(PayloadOf(*other), lengthPrefixed) << "the other reference saw the rewrite";
        EXPECT_EQ(PayloadOf(*packet), lengthPrefixed);

        // Once the other reference is gone, the buffer is this packet's alone again and is
        // rewritten where it is.
        const auto alone = h264test::MakePacket(lengthPrefixed, false);
        EXPECT_EQ(cp::Mp4toAnnexB(alone, lengthSize, Blob(AVCC_RECORD), H264_CODEC), alone);
        EXPECT_EQ(PayloadOf(*alone), annexB);
    }
}

TEST(H264Conversion, AStreamConverterGivesWhatOneOffConversionsGive) {
    // Key frames that grow (the converter's buffers are renewed) and non-key frames; the
    // packets it made stay whole after the converter is gone.
    std::vector<SP<Quilex::IDataPacket>> made;
    std::vector<Bytes> expected;
    {
        cp::AnnexBConverter converter(Blob(AVCC_RECORD), 4, H264_CODEC);
        for (const size_t size : {size_t{16}, size_t{5000}, size_t{3}, size_t{70000}}) {
            for (const bool key : {true, false}) {
                Bytes idr(size, 0x88);
                idr[0] = key ? 0x65 : 0x41;
                const Bytes payload = LengthPrefixed({idr, {0x06, 0x05}}, 4);
                const auto oneOff = cp::Mp4toAnnexB(h264test::MakePacket(payload, key), 4,
                                                    Blob(AVCC_RECORD), H264_CODEC);
                made.push_back(converter.Convert(h264test::MakePacket(payload, key, 7, 3, 2)));
                expected.push_back(PayloadOf(*oneOff));
                EXPECT_EQ(made.back()->GetPts(), 7);
                EXPECT_EQ(made.back()->IsKeyFrame(), key);
            }
        }
    }
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(PayloadOf(*made[i]), expected[i]) << i;
    }
}

TEST(H264Conversion, AStreamConverterReusesPacketsLetGoAndSparesThoseHeld) {
    cp::AnnexBConverter converter(Blob(AVCC_RECORD), 4, H264_CODEC);
    auto frame = [](uint8_t fill) {
        Bytes idr(900, fill);
        idr[0] = 0x65;
        return idr;
    };
    const auto first =
        converter.Convert(h264test::MakePacket(LengthPrefixed({frame(0x11)}, 4), true, 1, 1, 1));
    const Bytes firstBytes = PayloadOf(*first);
    // Every packet after the first is let go at once, so its object and buffer serve the
    // next, with that packet's own bytes and times.
    for (int i = 2; i < 6; ++i) {
        const auto fill = static_cast<uint8_t>(0x20 + i);
        const Bytes payload = LengthPrefixed({frame(fill)}, 4);
        const auto oneOff =
            cp::Mp4toAnnexB(h264test::MakePacket(payload, true), 4, Blob(AVCC_RECORD), H264_CODEC);
        const auto out = converter.Convert(h264test::MakePacket(payload, true, 10 * i, i, 5));
        EXPECT_EQ(PayloadOf(*out), PayloadOf(*oneOff)) << i;
        EXPECT_EQ(out->GetPts(), 10 * i);
        EXPECT_EQ(out->GetDts(), i);
        EXPECT_EQ(out->GetDuration(), 5);
        EXPECT_TRUE(out->IsKeyFrame());
    }
    EXPECT_EQ(PayloadOf(*first), firstBytes);
    EXPECT_EQ(first->GetPts(), 1);
}

TEST(H264Conversion, AnnexBToLengthPrefixed) {
    Bytes big(300, 0x77);
    big[0] = 0x65;
    const Bytes slice{0x41, 0x9A};
    // An empty unit (two adjacent start codes) is dropped.
    const Bytes payload = h264test::Concat({{0, 0, 1}, AnnexB({big, slice})});
    const auto packet = h264test::MakePacket(payload, true, 7, 5, 3);

    struct Case {
        size_t lengthSize;
        Bytes expected;
    };
    const Case cases[] = {
        {2, h264test::Concat({{0x01, 0x2C}, big, {0x00, 0x02}, slice})},
        {3, h264test::Concat({{0x00, 0x01, 0x2C}, big, {0x00, 0x00, 0x02}, slice})},
        {4, LengthPrefixed({big, slice}, 4)},
    };
    for (const auto& c : cases) {
        const auto out = cp::AnnexBtoMp4(packet, c.lengthSize);
        ASSERT_NE(out, packet);
        EXPECT_EQ(PayloadOf(*out), c.expected) << c.lengthSize;
        EXPECT_EQ(out->GetPts(), 7);
        EXPECT_EQ(out->GetDts(), 5);
        EXPECT_TRUE(out->IsKeyFrame());
    }
    // A 300-byte unit does not fit a 1-byte length; sizes outside 1..4 are refused.
    for (const size_t lengthSize : {size_t{1}, size_t{0}, size_t{5}}) {
        EXPECT_THROW(cp::AnnexBtoMp4(packet, lengthSize), std::logic_error) << lengthSize;
    }
    EXPECT_EQ(PayloadOf(*cp::AnnexBtoMp4(h264test::MakePacket(AnnexB({slice}), false), 1)),
              (Bytes{0x02, 0x41, 0x9A}));
    EXPECT_EQ(cp::AnnexBtoMp4(SP<const Quilex::IDataPacket>(), 4), nullptr);
}

TEST(H264Conversion, PropertiesAndSideDataTravel) {
    const Bytes idr{0x65, 0x88};
    const auto packet = h264test::MakePacket(LengthPrefixed({idr}, 4), true);
    auto* raw = const_cast<AVPacket*>(packet->GetAVPacket());
    raw->stream_index = 3;
    raw->pos = 1234;
    uint8_t* side = av_packet_new_side_data(raw, AV_PKT_DATA_NEW_EXTRADATA, 2);
    ASSERT_NE(side, nullptr);
    side[0] = 0xAB;
    side[1] = 0xCD;
    for (const auto& out : {cp::InsertAnnexBHeader(packet, 4, Blob(AVCC_RECORD), H264_CODEC),
                            cp::AnnexBtoMp4(SP<Quilex::IDataPacket>(cp::InsertAnnexBHeader(
                                                packet, 4, Blob(AVCC_RECORD), H264_CODEC)),
                                            4)}) {
        const AVPacket* copy = out->GetAVPacket();
        EXPECT_EQ(copy->stream_index, 3);
        EXPECT_EQ(copy->pos, 1234);
        EXPECT_EQ(out->GetStreamIndex(), 3u);
        size_t size = 0;
        const uint8_t* data = av_packet_get_side_data(copy, AV_PKT_DATA_NEW_EXTRADATA, &size);
        ASSERT_EQ(size, 2u);
        EXPECT_EQ(data[1], 0xCD);
    }
}

namespace {

// One packet converted both ways: parameter sets and other units apart, each in order.
struct Compared {
    bool key = false;
    cp::NALUTypes firstSlice = cp::NALU_TYPE_UNSPECIFIED;
    size_t inBandSets = 0;  // parameter sets the packet carried itself
    std::vector<Bytes> ourSets, ourOthers, theirSets, theirOthers;
};

// Runs every packet of an MP4 file through Mp4toAnnexB and through FFmpeg's
// h264_mp4toannexb filter.
std::vector<Compared> CompareWithBitstreamFilter(const std::string& path) {
    std::vector<Compared> result;
    h264test::VideoFile file(path);
    if (!file.ok()) {
        return result;
    }
    const Bytes extradata = file.Extradata();
    const size_t lengthSize = cp::GetAvccNALULengthSize(extradata.data(), extradata.size());

    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* ctx = nullptr;
    if (!filter || av_bsf_alloc(filter, &ctx) < 0) {
        ADD_FAILURE() << "no h264_mp4toannexb";
        return result;
    }
    Quilex::FF::BSFContextPtr bsf(ctx);
    bsf->time_base_in = file.Stream()->time_base;
    if (avcodec_parameters_copy(bsf->par_in, file.Stream()->codecpar) < 0 ||
        av_bsf_init(bsf.get()) < 0) {
        ADD_FAILURE() << "cannot set up h264_mp4toannexb";
        return result;
    }
    while (const auto packet = file.Next()) {
        Compared c;
        c.key = packet->IsKeyFrame();
        c.firstSlice = cp::GetH264Type(packet, true, lengthSize).first;
        cp::NaluList units;
        const Bytes original = PayloadOf(*packet);
        cp::FindMP4Nalus(original.data(), original.size(), units, lengthSize);
        for (const auto& [p, n] : units) {
            c.inBandSets += IsParameterSet(Bytes(p, p + n));
        }

        Quilex::FF::PacketPtr in(av_packet_clone(file.LastRaw()));
        Quilex::FF::PacketPtr out(av_packet_alloc());
        if (av_bsf_send_packet(bsf.get(), in.get()) < 0 ||
            av_bsf_receive_packet(bsf.get(), out.get()) < 0) {
            ADD_FAILURE() << "h264_mp4toannexb failed";
            break;
        }
        const auto ours = cp::Mp4toAnnexB(packet, lengthSize, Blob(extradata), H264_CODEC);
        for (const auto& unit : h264test::SplitAnnexB(PayloadOf(*ours))) {
            (IsParameterSet(unit) ? c.ourSets : c.ourOthers).push_back(unit);
        }
        for (const auto& unit : h264test::SplitAnnexB(Bytes(out->data, out->data + out->size))) {
            (IsParameterSet(unit) ? c.theirSets : c.theirOthers).push_back(unit);
        }

        // And back: the units and their order survive a round trip to 4-byte lengths.
        const Bytes back = PayloadOf(*cp::AnnexBtoMp4(ours, 4));
        cp::NaluList backUnits;
        cp::FindMP4Nalus(back.data(), back.size(), backUnits, 4);
        EXPECT_EQ(backUnits.size(), c.ourSets.size() + c.ourOthers.size());
        result.push_back(std::move(c));
    }
    return result;
}

}  // namespace

// Every packet of real MP4 files, unit by unit. The two put parameter sets in different
// places (here: first in the packet, FFmpeg: right before the IDR slice) and write
// different start-code lengths, so parameter sets and other units are compared apart.
TEST(H264Conversion, PacketsMatchFFmpegBitstreamFilter) {
    std::vector<std::string> paths;
    for (const char* file :
         {"h264_baseline_320x240.mp4", "h264_main_718x480.mp4", "h264_high_1920x1080.mp4",
          "h264_interlaced_1920x1080.mp4", "h264_bframes_320x240.mp4"}) {
        paths.push_back(test::GeneratedMedia(file));
    }
    const std::string twoByteLengths = test::SharedMedia("mp4_sample_2_byte_NAL_length.mp4");
    if (!twoByteLengths.empty()) {
        paths.push_back(twoByteLengths);
    }
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        if (path.empty()) {
            continue;
        }
        const auto packets = CompareWithBitstreamFilter(path);
        EXPECT_GT(packets.size(), 5u);
        size_t keyFrames = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            const auto& c = packets[i];
            keyFrames += c.key;
            EXPECT_EQ(c.ourOthers, c.theirOthers) << "packet " << i;
            // These streams start every key frame with an IDR and carry no parameter sets
            // of their own, so both put the extradata's sets into exactly the key frames.
            EXPECT_EQ(c.ourSets, c.theirSets) << "packet " << i;
            EXPECT_EQ(!c.ourSets.empty(), c.key) << "packet " << i;
        }
        EXPECT_GT(keyFrames, 0u);
    }
}

// Where the two choose differently which packets get the extradata's parameter sets:
// Mp4toAnnexB goes by the key-frame flag alone, FFmpeg by IDR slices without in-band sets.
TEST(H264Conversion, WhereTheBitstreamFilterDiffers) {
    // In-band SPS/PPS in every key frame: FFmpeg adds none, Mp4toAnnexB adds the
    // extradata's in front of the packet's own.
    const std::string inBand = test::GeneratedMedia("h264_inband_headers_320x240.mp4");
    size_t keyFrames = 0;
    for (const auto& c : CompareWithBitstreamFilter(inBand)) {
        EXPECT_EQ(c.ourOthers, c.theirOthers);
        if (!c.key) {
            EXPECT_TRUE(c.ourSets.empty());
            EXPECT_TRUE(c.theirSets.empty());
            continue;
        }
        ++keyFrames;
        ASSERT_GT(c.inBandSets, 0u);
        EXPECT_EQ(c.theirSets.size(), c.inBandSets);
        EXPECT_EQ(c.ourSets.size(), c.inBandSets + 2);
    }
    EXPECT_GT(keyFrames, 1u);

    // Open GOP: later key frames are recovery points with non-IDR I slices. Mp4toAnnexB
    // gives them parameter sets (a decoder may start there), FFmpeg does not.
    const std::string openGop = test::GeneratedMedia("h264_open_gop_320x240.mp4");
    size_t recoveryPoints = 0;
    for (const auto& c : CompareWithBitstreamFilter(openGop)) {
        EXPECT_EQ(c.ourOthers, c.theirOthers);
        EXPECT_EQ(c.ourSets.size(), c.key ? 2u : 0u);
        EXPECT_EQ(c.theirSets.size(), c.firstSlice == cp::NALU_TYPE_IDR ? 2u : 0u);
        recoveryPoints += c.key && c.firstSlice != cp::NALU_TYPE_IDR;
    }
    EXPECT_GT(recoveryPoints, 0u);
}

TEST(H264Conversion, OtherCodecsTakeTheHevcExtradataPath) {
    // Annex B extradata is not an hvcC record, so the HEVC converter hands it back as it is.
    const Bytes vps{0x40, 0x01, 0x0C};
    const Bytes idr{0x26, 0x01, 0xAF};
    const auto key = h264test::MakePacket(LengthPrefixed({idr}, 4), true);
    const auto out = cp::InsertAnnexBHeader(key, 4, Blob(AnnexB({vps})), "hevc");
    EXPECT_EQ(PayloadOf(*out), AnnexB({vps, idr}));
}
