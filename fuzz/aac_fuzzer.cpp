// AAC header tools on arbitrary bytes: ADTS headers and AudioSpecificConfig records read,
// converted both ways and written again, PCE copies, and ADTS header removal and
// insertion on packets. The extradata part is read as an AudioSpecificConfig, the
// payload as an ADTS frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Proc/CodecParsers/AACCodecParser.h"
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

bool SameBytes(const SP<const IBlob>& a, const SP<const IBlob>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->GetSize() == b->GetSize() &&
           std::equal(a->GetDataConst(), a->GetDataConst() + a->GetSize(), b->GetDataConst());
}

void FuzzASC(const uint8_t* bytes, size_t size) {
    const PoisonedBlob blob(bytes, size);
    const uint8_t* data = blob.Data();
    Tolerate([&] {
        const AudioSpecificConfig config = DataToAudioSpecificConfig(data, size);
        AudioSpecificConfig::SamplingIndexToSampleRate(config.samplingIndex);
        // Written out and read back, the record must say the same.
        const SP<IBlob> written = AudioSpecificConfigToData(config);
        CheckBlob(written);
        const AudioSpecificConfig again =
            DataToAudioSpecificConfig(written->GetDataConst(), written->GetSize());
        // Left out: object type 22, read with 4 more bits than are written (its PCE
        // moves), and 5 or 29 as the type behind the extension, which is written without
        // the extension fields a reader of those types then expects.
        const bool comparable =
            config.objectType != 22 && config.objectType != 5 && config.objectType != 29;
        if (comparable &&
            (again.objectType != config.objectType || again.samplingIndex != config.samplingIndex ||
             again.sampleRate != config.sampleRate || again.channelConfig != config.channelConfig ||
             !SameBytes(again.pce, config.pce))) {
            quilex_fuzz::Fault("AudioSpecificConfig changed when written and read back");
        }
        const ADTSHeader header = ASCtoADTS(config);
        CheckBlob(ADTSHeaderToData(header));
    });
    Tolerate([&] { CheckBlob(ASCExtradataToADTSFixedHeader(blob.Get())); });
    if (size > 0) {
        Tolerate([&] { CheckBlob(ExtractPCEFromASCExtradata(data, size, data[0] % (size * 8))); });
        Tolerate([&] {
            Quilex::Core::DataBitInput input(data, size);
            CheckBlob(CopyPCEData(input));
        });
    }
}

void FuzzADTS(const uint8_t* bytes, size_t size, bool key) {
    const PoisonedBlob blob(bytes, size);
    const uint8_t* data = blob.Data();
    HasADTSHeader(data, size);
    HasPCE(data, size);
    Tolerate([&] { GetADTSHeaderSize(data, size); });
    Tolerate([&] {
        const ADTSHeader header = DataToADTSHeader(data, size);
        const AudioSpecificConfig config = ADTStoASC(header);
        const SP<const IBlob> asc = AudioSpecificConfigToData(config);
        CheckBlob(asc);
        const SP<const IBlob> written = ADTSHeaderToData(header);
        CheckBlob(written);
        // A written header (frame length 0, which only the fixed-header reader takes)
        // must describe the same stream as the header it was written from.
        const SP<const IBlob> fromWritten = ADTSHeaderToASCExtradata(written);
        CheckBlob(fromWritten);
        if (!SameBytes(fromWritten, asc)) {
            quilex_fuzz::Fault("ADTS header changed when written and read back");
        }
    });
    Tolerate([&] { CheckBlob(ADTSHeaderToASCExtradata(blob.Get())); });
    Tolerate([&] { CheckBlob(SetADTSFrameLength(blob.Get(), size)); });

    const PoisonedPacket packet(bytes, size, key, Quilex::MEDIA_TYPE_AUDIO);
    Tolerate([&] {
        const SP<const IBlob> header = ExtractADTSHeader(*packet.Get()->GetAVPacket());
        CheckBlob(header);
        if (header) {
            for (bool whole : {false, true}) {
                Tolerate([&] { CheckPacket(InsertADTSHeader(packet.Get(), header, whole)); });
            }
        }
    });
    Tolerate([&] { CheckPacket(RemoveADTSHeader(packet.Get())); });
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
    FuzzASC(input.extradata, input.extradataSize);
    FuzzADTS(input.payload, input.payloadSize, input.key);
    // An ADTS header as extradata put in front of the payload packet.
    const PoisonedBlob header(input.extradata, input.extradataSize);
    const PoisonedPacket packet(input.payload, input.payloadSize, input.key,
                                Quilex::MEDIA_TYPE_AUDIO);
    for (bool whole : {false, true}) {
        Tolerate([&] { CheckPacket(InsertADTSHeader(packet.Get(), header.Get(), whole)); });
    }
    return 0;
}
