// HEVC parameter sets and hvcC conversion on libx265 output (tests/media/hevcaac.list),
// checked against what libavformat/libavcodec (and so ffprobe) report for the same file,
// and packet conversion checked against FFmpeg's hevc_mp4toannexb filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Host/Core/Packet.h"
#include "Host/FFmpeg/Compat.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
namespace FF = Quilex::FF;
using Quilex::IBlob;
using Quilex::IDataPacket;
using Quilex::SP;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<Bytes>;

namespace {

struct Demuxed {
    FF::InputContextPtr context;
    Bytes extradata;
    std::vector<FF::PacketPtr> packets;
    const AVCodecParameters* par() const { return context->streams[0]->codecpar; }
};

Demuxed Demux(const std::string& path, bool readPackets) {
    Demuxed out;
    AVFormatContext* raw = nullptr;
    if (path.empty() || avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    out.context.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        ADD_FAILURE() << "no stream info in " << path;
    }
    const AVCodecParameters* par = raw->streams[0]->codecpar;
    out.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    if (readPackets) {
        for (;;) {
            FF::PacketPtr packet(av_packet_alloc());
            if (av_read_frame(raw, packet.get()) < 0) {
                break;
            }
            if (packet->stream_index == 0) {
                out.packets.push_back(std::move(packet));
            }
        }
    }
    return out;
}

SP<const IBlob> Blob(const Bytes& bytes) {
    return Quilex::BlobFF::Create(bytes.data(), bytes.size());
}
Bytes ToBytes(const SP<const IBlob>& blob) {
    return blob ? Bytes(blob->GetDataConst(), blob->GetDataConst() + blob->GetSize()) : Bytes{};
}

Units AnnexBUnits(const uint8_t* data, size_t size) {
    cp::NaluList nalus;
    cp::FindAnnexBNalus(data, size, nalus);
    Units out;
    for (const auto& [p, n] : nalus) {
        out.emplace_back(p, p + n);
    }
    return out;
}
Units HvccUnits(const Bytes& hvcc) {
    cp::NaluList nalus;
    cp::FindHvccHeaderNalus(hvcc.data(), hvcc.size(), nalus);
    Units out;
    for (const auto& [p, n] : nalus) {
        out.emplace_back(p, p + n);
    }
    return out;
}

unsigned TypeOf(const Bytes& unit) { return (unit[0] >> 1) & 0x3F; }

// What libavcodec makes of the stream: the values ffprobe prints.
struct Reference {
    int width, height, chromaFormat, bitDepth, reorder, profile, level;
};
Reference ReferenceOf(const AVCodecParameters* par) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
    int chroma = 0;
    if (desc && desc->nb_components >= 3) {
        chroma = desc->log2_chroma_w == 1 ? (desc->log2_chroma_h == 1 ? 1 : 2) : 3;
    }
    return {par->width,       par->height,  chroma,    desc ? desc->comp[0].depth : 0,
            par->video_delay, par->profile, par->level};
}

}  // namespace

struct StreamCase {
    const char* name;
    bool hasAnnexB;         // a raw .hevc remux exists too
    unsigned maxSubLayers;  // sps_max_sub_layers_minus1 + 1 as the encoder wrote it
    bool shared = false;    // a real-world sample of ../shared/media (NAME.mp4)
};

class HEVCStreams : public testing::TestWithParam<StreamCase> {
protected:
    // The MP4 of the case; "" for an absent shared sample (a missing generated medium has
    // failed the test already).
    std::string Mp4Path() const {
        const StreamCase& c = GetParam();
        return c.shared ? test::SharedMedia(std::string(c.name) + ".mp4")
                        : test::GeneratedMedia(std::string(c.name) + ".mp4");
    }
};

TEST_P(HEVCStreams, ParameterSetsMatchFFmpeg) {
    const StreamCase c = GetParam();
    const std::string path = Mp4Path();
    if (path.empty()) {
        GTEST_SKIP() << c.name << ".mp4 is absent";
    }
    const Demuxed mp4 = Demux(path, false);
    ASSERT_TRUE(mp4.context);
    const Reference ref = ReferenceOf(mp4.par());

    ASSERT_TRUE(cp::IsHvcCHeader(mp4.extradata.data(), mp4.extradata.size()));
    EXPECT_FALSE(cp::FindBrokenHVCCHeader(mp4.extradata.data(), mp4.extradata.size()));
    EXPECT_EQ(cp::GetHvccNALULengthSize(mp4.extradata.data(), mp4.extradata.size()), 4u);
    const SP<const IBlob> annexB = cp::HEVC_Extradata_hvcCtoAnnexB(Blob(mp4.extradata));

    std::vector<Bytes> annexBSources = {ToBytes(annexB)};
    if (c.hasAnnexB) {
        // The raw stream's own in-band parameter sets, as FFmpeg's filter wrote them.
        annexBSources.push_back(
            test::ReadFileBytes(test::GeneratedMedia(std::string(c.name) + ".hevc")));
    }
    for (const Bytes& source : annexBSources) {
        cp::HEVC_SPS sps;
        cp::HEVC_VPS vps;
        cp::HEVCDecodeSPS(source.data(), source.size(), sps);
        cp::HEVCDecodeVPS(source.data(), source.size(), vps);
        const auto [width, height] = sps.GetVisibleSize();
        EXPECT_EQ(static_cast<int>(width), ref.width) << c.name;
        EXPECT_EQ(static_cast<int>(height), ref.height) << c.name;
        EXPECT_EQ(sps.chroma_format_idc, ref.chromaFormat) << c.name;
        EXPECT_EQ(sps.bit_depth_luma_minus8 + 8, ref.bitDepth) << c.name;
        EXPECT_EQ(sps.bit_depth_chroma_minus8, sps.bit_depth_luma_minus8) << c.name;
        EXPECT_EQ(static_cast<int>(sps.ComputeReorderWindow()), ref.reorder) << c.name;
        EXPECT_EQ(sps.ptl.general_profile_idc, ref.profile) << c.name;
        EXPECT_EQ(sps.ptl.general_level_idc, ref.level) << c.name;
        EXPECT_EQ(sps.sps_max_sub_layers_minus1 + 1u, c.maxSubLayers) << c.name;
        EXPECT_EQ(vps.vps_max_sub_layers_minus1, sps.sps_max_sub_layers_minus1) << c.name;
        EXPECT_EQ(vps.ComputeReorderWindow(), sps.ComputeReorderWindow()) << c.name;
        EXPECT_EQ(vps.ptl.general_profile_idc, sps.ptl.general_profile_idc) << c.name;
    }
}

TEST_P(HEVCStreams, HvcCRoundTripKeepsParameterSets) {
    const StreamCase c = GetParam();
    const std::string path = Mp4Path();
    if (path.empty()) {
        GTEST_SKIP() << c.name << ".mp4 is absent";
    }
    const Demuxed mp4 = Demux(path, false);
    ASSERT_TRUE(mp4.context);
    const SP<const IBlob> original = Blob(mp4.extradata);
    const SP<const IBlob> annexB = cp::HEVC_Extradata_hvcCtoAnnexB(original);
    const Bytes hvcc = ToBytes(cp::HEVC_Extradata_AnnexBtoHvcC(annexB));
    EXPECT_EQ(ToBytes(original), mp4.extradata) << "the input is never modified";

    // Same units in the same arrays, so Annex B again gives the same bytes.
    EXPECT_EQ(HvccUnits(hvcc), HvccUnits(mp4.extradata)) << c.name;
    EXPECT_EQ(ToBytes(cp::HEVC_Extradata_hvcCtoAnnexB(Blob(hvcc))), ToBytes(annexB)) << c.name;
    // The configuration fields FFmpeg's muxer derives from the same VPS and SPS: profile,
    // tier and level (bytes 1..12), chroma format and bit depths (16..18), and
    // numTemporalLayers, temporalIdNested, lengthSizeMinusOne (21).
    ASSERT_GE(hvcc.size(), 23u);
    EXPECT_EQ(Bytes(hvcc.begin() + 1, hvcc.begin() + 13),
              Bytes(mp4.extradata.begin() + 1, mp4.extradata.begin() + 13));
    EXPECT_EQ(Bytes(hvcc.begin() + 16, hvcc.begin() + 19),
              Bytes(mp4.extradata.begin() + 16, mp4.extradata.begin() + 19));
    EXPECT_EQ(hvcc[21] & 0x3F, mp4.extradata[21] & 0x3F) << c.name;
    EXPECT_EQ(hvcc[22], mp4.extradata[22]) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Encoded, HEVCStreams,
                         testing::Values(StreamCase{"hevc_main_1920x1080", true, 1},
                                         StreamCase{"hevc_main10_176x100", false, 1},
                                         StreamCase{"hevc_main12_98x60", false, 1},
                                         StreamCase{"hevc_rext422_100x58", false, 1},
                                         StreamCase{"hevc_rext444_102x62", true, 1},
                                         StreamCase{"hevc_gray_98x60", false, 1},
                                         StreamCase{"hevc_sublayers_96x64", true, 2},
                                         StreamCase{"hevc_inband_96x64", false, 1},
                                         StreamCase{"mp4_h265_bframes", false, 1, true}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// Runs every packet through FFmpeg's hevc_mp4toannexb filter, one packet in, one out.
std::vector<Bytes> FilterMp4ToAnnexB(const Demuxed& in) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("hevc_mp4toannexb");
    AVBSFContext* raw = nullptr;
    if (!filter || av_bsf_alloc(filter, &raw) < 0) {
        ADD_FAILURE() << "no hevc_mp4toannexb filter";
        return {};
    }
    FF::BSFContextPtr bsf(raw);
    avcodec_parameters_copy(bsf->par_in, in.par());
    bsf->time_base_in = in.context->streams[0]->time_base;
    if (av_bsf_init(bsf.get()) < 0) {
        ADD_FAILURE() << "hevc_mp4toannexb refused the stream";
        return {};
    }
    std::vector<Bytes> out;
    for (const FF::PacketPtr& packet : in.packets) {
        FF::PacketPtr ref(av_packet_clone(packet.get()));
        FF::PacketPtr filtered(av_packet_alloc());
        if (av_bsf_send_packet(bsf.get(), ref.get()) < 0 ||
            av_bsf_receive_packet(bsf.get(), filtered.get()) < 0) {
            ADD_FAILURE() << "hevc_mp4toannexb failed on a packet";
            return {};
        }
        out.emplace_back(filtered->data, filtered->data + filtered->size);
    }
    return out;
}

// A deep copy: the in-place conversion must not write into the demuxer's buffer.
SP<IDataPacket> CopyAsHostPacket(const AVPacket& packet) {
    AVPacket* copy = av_packet_alloc();
    EXPECT_EQ(av_new_packet(copy, packet.size), 0);
    std::copy(packet.data, packet.data + packet.size, copy->data);
    av_packet_copy_props(copy, &packet);
    return Quilex::DataPacketFF::Create(copy, Quilex::MEDIA_TYPE_VIDEO, packet.pts, packet.dts,
                                        packet.duration);
}

// "type:size" of every unit, for messages that stay readable.
std::string Describe(const Units& units) {
    std::string out;
    for (const Bytes& unit : units) {
        out += (unit.empty() ? std::string("-") : std::to_string(TypeOf(unit))) + ":" +
               std::to_string(unit.size()) + " ";
    }
    return out;
}

bool IsParameterSet(const Bytes& unit) {
    return unit.size() >= 2 && TypeOf(unit) >= 32 && TypeOf(unit) <= 34;
}
bool IsIrap(const Bytes& unit) {
    return unit.size() >= 2 && TypeOf(unit) >= 16 && TypeOf(unit) <= 23;
}

}  // namespace

// Our conversions against hevc_mp4toannexb, unit by unit: hvcC extradata to Annex B with
// length fields turned into start codes and InsertHEVCExtradata, and the generic
// Mp4toAnnexB. Start code lengths are not compared, nor where in the packet the parameter
// sets go (FFmpeg puts them right before the first IRAP slice, we put them first). They
// differ by design in when they add them: FFmpeg before every IRAP picture, even one that
// carries its own VPS/SPS/PPS in-band; Mp4toAnnexB before every key frame, in-band sets or
// not; InsertHEVCExtradata before key frames that carry none.
TEST_P(HEVCStreams, PacketsMatchHevcMp4ToAnnexB) {
    const StreamCase c = GetParam();
    const std::string path = Mp4Path();
    if (path.empty()) {
        GTEST_SKIP() << c.name << ".mp4 is absent";
    }
    const Demuxed mp4 = Demux(path, true);
    ASSERT_TRUE(mp4.context);
    ASSERT_FALSE(mp4.packets.empty());
    const std::vector<Bytes> reference = FilterMp4ToAnnexB(mp4);
    ASSERT_EQ(reference.size(), mp4.packets.size());

    const SP<const IBlob> parameterSets = cp::HEVC_Extradata_hvcCtoAnnexB(Blob(mp4.extradata));
    const Units extradataUnits =
        AnnexBUnits(parameterSets->GetDataConst(), parameterSets->GetSize());
    const size_t lengthSize = cp::GetHvccNALULengthSize(mp4.extradata.data(), mp4.extradata.size());
    unsigned keyFrames = 0;
    unsigned inBand = 0;
    for (size_t i = 0; i < mp4.packets.size(); ++i) {
        const AVPacket& source = *mp4.packets[i];
        SP<IDataPacket> packet = CopyAsHostPacket(source);
        cp::InplaceConvertMP4ToAnnexB(packet, lengthSize);
        const SP<IDataPacket> ours = cp::InsertHEVCExtradata(packet, parameterSets);
        const AVPacket* converted = ours->GetAVPacket();
        EXPECT_EQ(converted->pts, source.pts);
        EXPECT_EQ(converted->flags, source.flags);

        const Units ourUnits = AnnexBUnits(converted->data, static_cast<size_t>(converted->size));
        const Units ffUnits = AnnexBUnits(reference[i].data(), reference[i].size());
        const Units payload =
            AnnexBUnits(packet->GetAVPacket()->data, static_cast<size_t>(packet->GetDataSize()));
        const bool hasParameterSets = std::any_of(payload.begin(), payload.end(), IsParameterSet);
        const bool key = (source.flags & AV_PKT_FLAG_KEY) != 0;

        Units expectedOurs = payload;
        if (key && !hasParameterSets) {
            expectedOurs.insert(expectedOurs.begin(), extradataUnits.begin(), extradataUnits.end());
        }
        Units expectedFF = payload;
        auto irap = std::find_if(expectedFF.begin(), expectedFF.end(), IsIrap);
        if (irap != expectedFF.end()) {
            // Newer filters (seen in FFmpeg 9.0) put them before the first unit that is no
            // access unit delimiter, SEI included; older ones right before the picture.
            if (Quilex::FF::HEVC_ANNEXB_FILTER_SETS_BEFORE_SEI) {
                irap = std::find_if(expectedFF.begin(), irap, [](const Bytes& unit) {
                    return unit.empty() || TypeOf(unit) != 35;
                });
            }
            expectedFF.insert(irap, extradataUnits.begin(), extradataUnits.end());
        }
        EXPECT_TRUE(ourUnits == expectedOurs)
            << c.name << " packet " << i << "\n ours:     " << Describe(ourUnits)
            << "\n expected: " << Describe(expectedOurs);
        EXPECT_TRUE(ffUnits == expectedFF)
            << c.name << " packet " << i << "\n FFmpeg:   " << Describe(ffUnits)
            << "\n expected: " << Describe(expectedFF);

        // The generic packet conversion takes the hvcC record itself and adds its
        // parameter sets to every key frame, in-band ones or not.
        const SP<IDataPacket> generic =
            cp::Mp4toAnnexB(CopyAsHostPacket(source), lengthSize, Blob(mp4.extradata), "hevc");
        Units expectedGeneric = payload;
        if (key) {
            expectedGeneric.insert(expectedGeneric.begin(), extradataUnits.begin(),
                                   extradataUnits.end());
        }
        const Units genericUnits =
            AnnexBUnits(generic->GetAVPacket()->data, static_cast<size_t>(generic->GetDataSize()));
        EXPECT_TRUE(genericUnits == expectedGeneric)
            << c.name << " packet " << i << "\n Mp4toAnnexB: " << Describe(genericUnits)
            << "\n expected:    " << Describe(expectedGeneric);
        keyFrames += key ? 1 : 0;
        inBand += hasParameterSets ? 1 : 0;
    }
    EXPECT_GT(keyFrames, 0u);
    if (std::string(c.name) == "hevc_inband_96x64") {
        EXPECT_GT(inBand, 1u) << "repeat-headers puts parameter sets into every key frame";
    }
}

// MPEG-TS carries HEVC in Annex B with parameter sets in-band: libavformat's extradata is
// Annex B already, and key frames keep their own parameter sets.
TEST(HEVCRealWorld, AnnexBTransportStream) {
    const std::string path = test::SharedMedia("ts_sample_h265.ts");
    if (path.empty()) {
        GTEST_SKIP() << "../shared/media/ts_sample_h265.ts is absent";
    }
    const Demuxed ts = Demux(path, true);
    ASSERT_TRUE(ts.context);
    const Reference ref = ReferenceOf(ts.par());
    const SP<const IBlob> extradata = Blob(ts.extradata);
    ASSERT_FALSE(cp::IsHvcCHeader(ts.extradata.data(), ts.extradata.size()));
    EXPECT_EQ(cp::HEVC_Extradata_hvcCtoAnnexB(extradata).get(), extradata.get());

    cp::HEVC_SPS sps;
    cp::HEVCDecodeSPS(ts.extradata.data(), ts.extradata.size(), sps);
    const auto [width, height] = sps.GetVisibleSize();
    EXPECT_EQ(static_cast<int>(width), ref.width);
    EXPECT_EQ(static_cast<int>(height), ref.height);
    EXPECT_EQ(static_cast<int>(sps.ComputeReorderWindow()), ref.reorder);

    // Annex B -> hvcC -> Annex B keeps the parameter sets.
    const Bytes hvcc = ToBytes(cp::HEVC_Extradata_AnnexBtoHvcC(extradata));
    const SP<const IBlob> back = cp::HEVC_Extradata_hvcCtoAnnexB(Blob(hvcc));
    Units kept;
    for (const Bytes& unit : AnnexBUnits(ts.extradata.data(), ts.extradata.size())) {
        if (unit.size() >= 2 && (TypeOf(unit) == 32 || TypeOf(unit) == 33 || TypeOf(unit) == 34)) {
            kept.push_back(unit);
        }
    }
    Units backUnits = AnnexBUnits(back->GetDataConst(), back->GetSize());
    backUnits.erase(
        std::remove_if(backUnits.begin(), backUnits.end(),
                       [](const Bytes& u) { return TypeOf(u) == 39 || TypeOf(u) == 40; }),
        backUnits.end());
    EXPECT_EQ(Describe(backUnits), Describe(kept));
    EXPECT_TRUE(backUnits == kept);

    unsigned keyFrames = 0;
    for (const FF::PacketPtr& packet : ts.packets) {
        if ((packet->flags & AV_PKT_FLAG_KEY) == 0) {
            continue;
        }
        ++keyFrames;
        const SP<IDataPacket> host = CopyAsHostPacket(*packet);
        EXPECT_EQ(cp::InsertHEVCExtradata(host, extradata).get(), host.get())
            << "in-band parameter sets stay alone";
    }
    EXPECT_GT(keyFrames, 0u);
}
