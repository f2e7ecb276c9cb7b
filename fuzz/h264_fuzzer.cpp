// H.264 tools and the NAL framing shared with HEVC on arbitrary bytes: unit splitting in
// both framings, emulation-prevention removal, Exp-Golomb codes, avcC records, SPS/PPS
// decoding with the values derived from them, extradata conversion both ways, parameter
// sets in key frames, slice classification and packet conversion.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Quilex::IBlob;
using Quilex::IDataPacket;
using Quilex::SP;
using namespace Quilex::Proc::CodecParsers;
using quilex_fuzz::CheckBlob;
using quilex_fuzz::CheckPacket;
using quilex_fuzz::PoisonedBlob;
using quilex_fuzz::PoisonedPacket;
using quilex_fuzz::Tolerate;
using Video = Quilex::Conf::IFormatCodecVideo;

// Reads the same bytes in both framings, whatever the input's flag says. Splitting into Annex B
// units and removing emulation bytes run outside Tolerate, so an exception from either escapes to
// the fuzzer as a fault. For an empty payload, data is null and size is 0.
void FuzzFraming(const uint8_t* data, size_t size, size_t lengthSize) {
    NaluList nalus;
    FindAnnexBNalus(data, size, nalus);
    for (const auto& [unit, unitSize] : nalus) {
        const std::vector<uint8_t> rbsp = RemoveEmulationByte(unit, unitSize);
        Tolerate([&] {
            Quilex::Core::DataBitInput in(rbsp.data(), rbsp.size());
            // Ends when the bits run out or a reader refuses. An Exp-Golomb code takes at least
            // one bit: a lone 0xFF byte is eight one-bit codes, so four passes.
            while (in.BitsLeft() > 0) {
                read_ue(in);
                read_se(in);
            }
        });
    }
    Tolerate([&] {
        NaluList units;
        FindMP4Nalus<const uint8_t>(data, size, units, lengthSize);
    });
}

// Runs on the payload and on the extradata, decoding the same bytes first as an SPS, then as a
// PPS. Each has its own Tolerate, so a refused SPS does not keep the PPS decoder from running.
void FuzzParameterSets(const uint8_t* data, size_t size) {
    Tolerate([&] {
        SPS_decoded sps;
        DecodeSPS(data, size, sps);
        // The results of this and the calls below are dropped: they run on whatever values
        // DecodeSPS let through, to bring out crashes and sanitizer reports.
        sps.EqualTo(sps);
        sps.GetIndicatedLevel();
        sps.GetMaxMBPS();
        sps.GetMaxFS();
        sps.GetMaxDpbMbs();
        for (const std::string& profile :
             {Video::TAG_X264_PROFILE_BASELINE, Video::TAG_X264_PROFILE_HIGH,
              Video::TAG_X264_PROFILE_HIGH10, Video::TAG_X264_PROFILE_HIGH444}) {
            sps.GetMaxBR(profile);
        }
        sps.GetVisibleSize();
        sps.ComputeReorderWindow();
    });
    Tolerate([&] {
        PPS_decoded pps;
        DecodePPS(data, size, pps);
        pps.EqualTo(pps);
    });
}

void FuzzExtradata(const uint8_t* bytes, size_t size) {
    // Empty extradata gives a null blob and a null pointer, so the helpers below also meet the
    // case of a stream without extradata.
    const PoisonedBlob blob(bytes, size);
    const uint8_t* data = blob.Data();
    Tolerate([&] { IsAvcCHeader(data, size); });
    Tolerate([&] { GetAvccNALULengthSize(data, size); });
    Tolerate([&] {
        NaluList nalus;
        FindAvccHeaderNalus(data, size, nalus);
    });
    FuzzParameterSets(data, size);
    Tolerate([&] { GetFirstEmptyPSId(blob.Get()); });
    // Each step takes the output of the one before, so the first refusal ends the chain.
    Tolerate([&] {
        const SP<const IBlob> annexB = H264_Extradata_Mp4toAnnexB(blob.Get());
        CheckBlob(annexB);
        const SP<const IBlob> record = H264_Extradata_AnnexBtoMp4(annexB);
        CheckBlob(record);
        // A record written here must read back.
        NaluList nalus;
        FindAvccHeaderNalus(record->GetDataConst(), record->GetSize(), nalus);
        CheckBlob(H264_Extradata_Mp4toAnnexB(record));
    });
}

void FuzzPackets(const quilex_fuzz::CodecInput& input) {
    const PoisonedBlob extradata(input.extradata, input.extradataSize);
    const PoisonedBlob payloadBlob(input.payload, input.payloadSize);
    // Both orders are tried, so either half of the input serves as the header and as the blob
    // joined to it.
    Tolerate([&] { CheckBlob(H264_AddPSsToHeader(extradata.Get(), payloadBlob.Get())); });
    Tolerate([&] { CheckBlob(H264_AddPSsToHeader(payloadBlob.Get(), extradata.Get())); });

    // Each call copies the payload afresh, with padding poisoned until the returned pointer goes.
    auto packet = [&] {
        return std::make_unique<PoisonedPacket>(input.payload, input.payloadSize, input.key,
                                                Quilex::MEDIA_TYPE_VIDEO);
    };
    {
        const auto p = packet();
        Tolerate([&] {
            // The input's length-prefixed flag is used only here; the other calls run with either
            // value.
            const auto type = GetH264Type(p->Get(), input.lengthPrefixed, input.lengthSize);
            TypeToString(type);
        });
        Tolerate([&] { CheckPacket(InsertH264Extradata(p->Get(), extradata.Get())); });
        Tolerate(
            [&] { CheckPacket(H264_ReplacePSs(p->Get(), extradata.Data(), input.extradataSize)); });
        Tolerate([&] {
            CheckPacket(InsertAnnexBHeader(p->Get(), input.lengthSize, extradata.Get(),
                                           Video::CODEC_ID_H264));
        });
        // Converted units must split again with the same length size. With a length size of 1, a
        // unit over 255 bytes does not fit its field; Tolerate accepts the refusal for that.
        Tolerate([&] {
            const SP<IDataPacket> converted = AnnexBtoMp4(p->Get(), input.lengthSize);
            CheckPacket(converted);
            const SP<IBlob> payload = converted->GetData();
            NaluList nalus;
            FindMP4Nalus<const uint8_t>(payload->GetDataConst(), payload->GetSize(), nalus,
                                        input.lengthSize);
        });
    }
    {
        // Converts in place for some length sizes: a packet of its own.
        const auto p = packet();
        Tolerate([&] {
            CheckPacket(
                Mp4toAnnexB(p->Get(), input.lengthSize, extradata.Get(), Video::CODEC_ID_H264));
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilex_fuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quilex_fuzz::CodecInput input;
    // For example, a 10-byte input starting 0D 00 02 is a key frame, length size 3,
    // length-prefixed, with 2 bytes of extradata and 5 of payload.
    if (!quilex_fuzz::SplitCodecInput(data, size, input)) {
        return 0;
    }
    {
        const PoisonedBlob payload(input.payload, input.payloadSize);
        FuzzFraming(payload.Data(), input.payloadSize, input.lengthSize);
        FuzzParameterSets(payload.Data(), input.payloadSize);
    }
    FuzzExtradata(input.extradata, input.extradataSize);
    FuzzPackets(input);
    return 0;
}
