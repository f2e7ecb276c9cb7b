// HEVC tools on arbitrary bytes: VPS/SPS decoding, hvcC recognition, repair and
// conversion both ways, parameter sets in front of key frames, and packet conversion
// between length-prefixed and Annex B framing with the extradata's parameter sets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Host/Conf/Format.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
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

const std::string CODEC_HEVC = "hevc";

void FuzzParameterSets(const uint8_t* data, size_t size) {
    Tolerate([&] {
        HEVC_VPS vps;
        HEVCDecodeVPS(data, size, vps);
        vps.ComputeReorderWindow();
    });
    Tolerate([&] {
        HEVC_SPS sps;
        HEVCDecodeSPS(data, size, sps);
        sps.ComputeReorderWindow();
        sps.GetVisibleSize();
    });
    NaluList nalus;
    FindAnnexBNalus(data, size, nalus);
    for (const auto& nalu : nalus) {
        GetHEVCType(nalu.first, nalu.second);
        IsVclNalu(nalu);
    }
}

void FuzzRecord(const uint8_t* bytes, size_t size) {
    const PoisonedBlob blob(bytes, size);
    const uint8_t* data = blob.Data();
    Tolerate([&] { IsHvcCHeader(data, size); });
    Tolerate([&] { FindBrokenHVCCHeader(data, size); });
    Tolerate([&] { GetHvccNALULengthSize(data, size); });
    Tolerate([&] {
        NaluList nalus;
        FindHvccHeaderNalus(data, size, nalus);
    });
    Tolerate([&] {
        // Repair works in place: on a copy with the same poisoned end.
        const PoisonedBlob copy(bytes, size);
        if (copy.Get()) {
            RecoverHVCCHeader(copy.Get()->GetData(), size);
        }
    });
    Tolerate([&] {
        const SP<const IBlob> annexB = HEVC_Extradata_hvcCtoAnnexB(blob.Get());
        CheckBlob(annexB);
        if (annexB) {
            FuzzParameterSets(annexB->GetDataConst(), annexB->GetSize());
            // Parameter sets that make an hvcC record must come back out of it.
            Tolerate([&] {
                const SP<const IBlob> record = HEVC_Extradata_AnnexBtoHvcC(annexB);
                CheckBlob(record);
                CheckBlob(HEVC_Extradata_hvcCtoAnnexB(record));
            });
        }
    });
    Tolerate([&] { CheckBlob(HEVC_Extradata_AnnexBtoHvcC(blob.Get())); });
}

void FuzzPackets(const quilex_fuzz::CodecInput& input) {
    const PoisonedBlob extradata(input.extradata, input.extradataSize);
    {
        const PoisonedPacket packet(input.payload, input.payloadSize, input.key,
                                    Quilex::MEDIA_TYPE_VIDEO);
        Tolerate([&] { CheckPacket(InsertHEVCExtradata(packet.Get(), extradata.Get())); });
    }
    {
        const PoisonedPacket packet(input.payload, input.payloadSize, input.key,
                                    Quilex::MEDIA_TYPE_VIDEO);
        Tolerate([&] {
            CheckPacket(Mp4toAnnexB(packet.Get(), input.lengthSize, extradata.Get(), CODEC_HEVC));
        });
    }
    {
        const PoisonedPacket packet(input.payload, input.payloadSize, input.key,
                                    Quilex::MEDIA_TYPE_VIDEO);
        Tolerate([&] {
            const SP<IDataPacket> converted = AnnexBtoMp4(packet.Get(), input.lengthSize);
            CheckPacket(converted);
            // What AnnexBtoMp4 wrote must split again with the same length size.
            const SP<IBlob> payload = converted->GetData();
            NaluList nalus;
            FindMP4Nalus<const uint8_t>(payload->GetDataConst(), payload->GetSize(), nalus,
                                        input.lengthSize);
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
    if (!quilex_fuzz::SplitCodecInput(data, size, input)) {
        return 0;
    }
    {
        // The decoders take Annex B data; read both parts as such, with poisoned ends.
        const PoisonedBlob extradata(input.extradata, input.extradataSize);
        const PoisonedBlob payload(input.payload, input.payloadSize);
        FuzzParameterSets(extradata.Data(), input.extradataSize);
        FuzzParameterSets(payload.Data(), input.payloadSize);
    }
    FuzzRecord(input.extradata, input.extradataSize);
    FuzzPackets(input);
    return 0;
}
