// AAC header conversions and ADTS packet framing against FFmpeg on real encoder output:
// every ADTS file of tests/media/hevcaac.list has an MP4 remux made with the
// aac_adtstoasc filter, whose extradata is the AudioSpecificConfig FFmpeg derives and
// whose packets are the frames without their ADTS headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/AACCodecParser.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
namespace FF = Quilex::FF;
using Quilex::IBlob;
using Quilex::IDataPacket;
using Quilex::SP;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds its own copy of the extradata and owns its packets, so both stay usable after Demux has
// closed the file they came from.
struct Demuxed {
    Bytes extradata;
    int sampleRate = 0;
    int channels = 0;
    std::vector<FF::PacketPtr> packets;
};

// Reads stream 0 only. A file that cannot be opened records a non-fatal failure and yields an
// empty result, so callers must check for emptiness with ASSERT before they index packets.
Demuxed Demux(const std::string& path) {
    Demuxed out;
    AVFormatContext* raw = nullptr;
    if (path.empty() || avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    // Ownership passes here, after the open succeeded: on failure avformat_open_input frees the
    // context itself and there is nothing to release.
    FF::InputContextPtr context(raw);
    const AVCodecParameters* par = context->streams[0]->codecpar;
    out.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    // No stream probing is run, so rate and channel count are whatever opening the file alone
    // yields. The tests read them only from the MP4 side.
    out.sampleRate = par->sample_rate;
    out.channels = par->ch_layout.nb_channels;
    for (;;) {
        // A new packet each turn, because the previous one was moved into the vector. The last
        // one, which the failed read leaves empty, is freed by its owner.
        FF::PacketPtr packet(av_packet_alloc());
        if (av_read_frame(context.get(), packet.get()) < 0) {
            break;
        }
        out.packets.push_back(std::move(packet));
    }
    return out;
}

// A null blob becomes an empty vector, so a conversion that returned nothing shows up as a byte
// mismatch instead of a crash.
Bytes ToBytes(const SP<const IBlob>& blob) {
    return blob ? Bytes(blob->GetDataConst(), blob->GetDataConst() + blob->GetSize()) : Bytes{};
}
Bytes ToBytes(const AVPacket& packet) { return Bytes(packet.data, packet.data + packet.size); }
Bytes ToBytes(const SP<IDataPacket>& packet) { return ToBytes(*packet->GetAVPacket()); }

// The clone has its own AVPacket fields but refers to the same payload buffer as the demuxed
// packet, so a write in place through the wrapper would reach both.
SP<IDataPacket> Wrap(const AVPacket& packet) {
    return Quilex::DataPacketFF::Create(av_packet_clone(&packet), Quilex::MEDIA_TYPE_AUDIO,
                                        packet.pts, packet.dts, packet.duration);
}

// Channel count of an MPEG-4 channelConfiguration (ISO/IEC 14496-3 Table 1.19).
int ChannelsOf(uint8_t channelConfig) { return channelConfig == 7 ? 8 : channelConfig; }

}  // namespace

class AACStreams : public testing::TestWithParam<const char*> {};

TEST_P(AACStreams, ConfigMatchesFFmpegBothWays) {
    const std::string name = GetParam();
    const Demuxed adts = Demux(test::GeneratedMedia(name + ".adts"));
    const Demuxed mp4 = Demux(test::GeneratedMedia(name + ".m4a"));
    ASSERT_FALSE(adts.packets.empty());
    ASSERT_FALSE(mp4.extradata.empty());
    const AVPacket& first = *adts.packets[0];

    const SP<const IBlob> header = cp::ExtractADTSHeader(first);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ToBytes(cp::ADTSHeaderToASCExtradata(header)), mp4.extradata);

    // The way back starts from FFmpeg's extradata and not from the result above, so an error in
    // one direction cannot cancel out in the other.
    const SP<const IBlob> asc = Quilex::BlobFF::Create(mp4.extradata.data(), mp4.extradata.size());
    const cp::AudioSpecificConfig config =
        cp::DataToAudioSpecificConfig(asc->GetDataConst(), asc->GetSize());
    EXPECT_EQ(static_cast<int>(config.sampleRate), mp4.sampleRate);
    // Configuration 0 means the channel layout is described by a program config element, so there
    // is no count to compare and the parsed element must be present instead.
    if (config.channelConfig != 0) {
        EXPECT_EQ(ChannelsOf(config.channelConfig), mp4.channels);
    } else {
        EXPECT_NE(config.pce, nullptr);
    }

    // Back: the fixed header FFmpeg's ADTS muxer wrote, once the frame length is in.
    const SP<const IBlob> fixed = cp::ASCExtradataToADTSFixedHeader(asc);
    // The ADTS frame length counts the header as well as the payload, hence the size of the whole
    // framed packet.
    EXPECT_EQ(ToBytes(cp::SetADTSFrameLength(fixed, static_cast<size_t>(first.size))),
              ToBytes(header));
}

TEST_P(AACStreams, PacketFramingMatchesFFmpeg) {
    const std::string name = GetParam();
    const Demuxed adts = Demux(test::GeneratedMedia(name + ".adts"));
    const Demuxed mp4 = Demux(test::GeneratedMedia(name + ".m4a"));
    // The loop indexes both lists with the same i, so unequal counts have to end the test here.
    ASSERT_EQ(adts.packets.size(), mp4.packets.size());
    ASSERT_FALSE(adts.packets.empty());
    const SP<const IBlob> header = cp::ExtractADTSHeader(*adts.packets[0]);
    ASSERT_NE(header, nullptr);
    // The fixed and variable header fields take 7 bytes. A CRC would also make it longer, but
    // FFmpeg's muxer writes none, so extra bytes here are the PCE.
    const bool pce = header->GetSize() > 7;
    for (size_t i = 0; i < adts.packets.size(); ++i) {
        const AVPacket& framed = *adts.packets[i];
        const Bytes framedBytes = ToBytes(framed);
        const SP<IDataPacket> source = Wrap(framed);
        const SP<IDataPacket> stripped = cp::RemoveADTSHeader(source);
        ASSERT_NE(stripped, nullptr);
        EXPECT_EQ(stripped->GetPts(), source->GetPts());
        EXPECT_EQ(stripped->GetDts(), source->GetDts());
        EXPECT_EQ(stripped->GetDuration(), source->GetDuration());
        EXPECT_EQ(stripped->GetMediaType(), Quilex::MEDIA_TYPE_AUDIO);
        EXPECT_EQ(stripped->GetAVPacket()->pts, framed.pts);
        EXPECT_EQ(ToBytes(source), framedBytes) << "the source packet is never modified";
        EXPECT_EQ(ToBytes(stripped), ToBytes(*mp4.packets[i])) << name << " packet " << i;
        // FFmpeg's ADTS muxer writes the PCE into the first frame only: later frames
        // take the 7 fixed bytes of the same header.
        const bool wholeHeader = !pce || i == 0;
        // One header serves all frames although their sizes differ, so this matches only if the
        // insertion writes a new frame length for each packet.
        EXPECT_EQ(ToBytes(cp::InsertADTSHeader(stripped, header, wholeHeader)), framedBytes)
            << name << " packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, AACStreams,
                         testing::Values("aac_lc_mono_8000", "aac_lc_stereo_44100",
                                         "aac_lc_51_48000", "aac_lc_stereo_96000",
                                         "aac_main_mono_22050", "aac_ltp_stereo_16000",
                                         "aac_pce_hexagonal_32000"));

TEST(AACRealWorld, ADTSToAudioSpecificConfig) {
    const std::string path = test::SharedMedia("ts_sample.adts");
    if (path.empty()) {
        GTEST_SKIP() << "../shared/media/ts_sample.adts is absent";
    }
    const std::string remux = test::GeneratedMediaDir() + "/hevcaac_ts_sample_remux.m4a";
    // The -y option overwrites a remux left behind by a run that stopped at an ASSERT before the
    // removal at the end.
    ASSERT_EQ(test::RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + path +
                               "' -c:a copy -bsf:a aac_adtstoasc '" + remux + "'"),
              0);
    const Demuxed adts = Demux(path);
    const Demuxed mp4 = Demux(remux);
    ASSERT_FALSE(adts.packets.empty());
    const SP<const IBlob> header = cp::ExtractADTSHeader(*adts.packets[0]);
    EXPECT_EQ(ToBytes(cp::ADTSHeaderToASCExtradata(header)), mp4.extradata);
    std::remove(remux.c_str());
}

TEST(AACPackets, EdgeCases) {
    // The inner pts (5) differs from the wrapper's times (50, 40, 30), so a mix-up of the two sets
    // shows. EXPECT is used because ASSERT cannot return from a lambda that yields a value.
    auto makePacket = [](const Bytes& bytes) {
        AVPacket* packet = av_packet_alloc();
        EXPECT_EQ(av_new_packet(packet, static_cast<int>(bytes.size())), 0);
        if (!bytes.empty()) {
            std::copy(bytes.begin(), bytes.end(), packet->data);
        }
        packet->pts = 5;
        packet->flags = AV_PKT_FLAG_KEY;
        return Quilex::DataPacketFF::Create(packet, Quilex::MEDIA_TYPE_AUDIO, 50, 40, 30);
    };
    // No ADTS header: a copy of the whole packet.
    const SP<IDataPacket> plain = makePacket({0x21, 0x10, 0x04});
    const SP<IDataPacket> copy = cp::RemoveADTSHeader(plain);
    EXPECT_NE(copy.get(), plain.get());
    EXPECT_EQ(ToBytes(copy), ToBytes(plain));
    EXPECT_EQ(copy->GetPts(), 50);
    EXPECT_EQ(copy->GetDts(), 40);
    EXPECT_EQ(copy->GetAVPacket()->pts, 5);
    EXPECT_TRUE(copy->IsKeyFrame());
    EXPECT_EQ(test::RaisedDescription([&] { cp::RemoveADTSHeader(makePacket({})); }),
              "The packet is smaller than header to remove");
    EXPECT_EQ(test::RaisedDescription([&] {
                  // A bare header: sync word, no CRC, and a declared length of 0x01 << 3 = 8, one
                  // more than the 7 bytes present. It is refused, not turned into an empty packet.
                  cp::RemoveADTSHeader(makePacket({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC}));
              }),
              "The packet is smaller than header to remove");
    EXPECT_EQ(cp::RemoveADTSHeader(nullptr), nullptr);

    // wholeHeader false takes the 7 fixed bytes even when a CRC and more follow, and
    // marks them protection_absent since the CRC stays behind.
    const Quilex::SP<const IBlob> longHeader = Quilex::BlobFF::Create(
        Bytes{0xFF, 0xF0, 0x50, 0x80, 0x00, 0x1F, 0xFC, 0xAA, 0xBB}.data(), 9);
    // The length is 7 + 3 = 10: its upper bits give byte 4 = 10 >> 3 = 1, and its low three bits
    // give byte 5 = (2 << 5) | 0x1F = 0x5F.
    EXPECT_EQ(ToBytes(cp::InsertADTSHeader(plain, longHeader, false)),
              (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x01, 0x5F, 0xFC, 0x21, 0x10, 0x04}));
    // With the CRC kept, the length is 9 + 3 = 12, so byte 5 becomes (4 << 5) | 0x1F = 0x9F and
    // the second byte stays 0xF0.
    EXPECT_EQ(ToBytes(cp::InsertADTSHeader(plain, longHeader, true)),
              (Bytes{0xFF, 0xF0, 0x50, 0x80, 0x01, 0x9F, 0xFC, 0xAA, 0xBB, 0x21, 0x10, 0x04}));
    // The length field has 13 bits, at most 8191. Here 8185 + 7 = 8192, one too many.
    EXPECT_EQ(test::RaisedDescription(
                  [&] { cp::InsertADTSHeader(makePacket(Bytes(8185, 0)), longHeader, false); }),
              "Packet data is too large for ADTS format!");
    EXPECT_EQ(test::RaisedDescription([&] { cp::InsertADTSHeader(plain, nullptr, true); }),
              "Given ADTS header is not valid. Frame length cannot be set.");
    // Neither the two insertions nor the failed one may have altered the packet they were given.
    EXPECT_EQ(ToBytes(plain), (Bytes{0x21, 0x10, 0x04}));
}
