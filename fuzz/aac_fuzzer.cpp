// AAC header tools on arbitrary bytes: ADTS headers and AudioSpecificConfig records read,
// converted both ways and written again, PCE copies, and ADTS header removal and
// insertion on packets. The extradata part is read as an AudioSpecificConfig, the
// payload as an ADTS frame, and the payload is walked as a raw ADTS and MPEG audio stream
// (frame headers, tags at its end), whole and in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Proc/CodecParsers/AACCodecParser.h"
#include "Proc/Parsers/ParserFF/AudioFrameWalk.h"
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

// Walks `size` bytes in pieces of `piece` as the frame walk's reader hands them over,
// checking that the walk only ever takes what it was given.
Quilex::Proc::AudioFrameWalker WalkInPieces(Quilex::Proc::AudioFraming framing, const uint8_t* data,
                                            size_t size, size_t piece) {
    Quilex::Proc::AudioFrameWalker walker(framing);
    std::vector<uint8_t> held;
    for (size_t next = 0;;) {
        const size_t take = std::min(piece, size - next);
        held.insert(held.end(), data + next, data + next + take);
        next += take;
        const bool atEnd = next == size;
        const size_t used = walker.Walk(held.data(), held.size(), atEnd);
        if (used > held.size() || (atEnd && used != held.size()) ||
            held.size() - used > Quilex::Proc::AudioFrameWalker::MAX_CARRY) {
            quilex_fuzz::Fault("frame walk took more or kept back more than it may");
        }
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(used));
        if (atEnd) {
            return walker;
        }
    }
}

void FuzzFrameWalk(const uint8_t* bytes, size_t size) {
    const PoisonedBlob blob(bytes, size);
    const uint8_t* data = blob.Data();
    using Quilex::Proc::AudioFraming;
    for (AudioFraming framing : {AudioFraming::ADTS, AudioFraming::MPEGAudio}) {
        const auto whole = WalkInPieces(framing, data, size, size);
        const auto pieces =
            WalkInPieces(framing, data, size, Quilex::Proc::AudioFrameWalker::MAX_CARRY + 1);
        // A frame takes at least its 4-byte header; how the bytes are handed over changes
        // nothing.
        if (whole.Frames() > size / 4 + 1 || whole.SkippedBytes() > size ||
            whole.LastFrameOffset() >= static_cast<int64_t>(size) ||
            whole.Frames() != pieces.Frames() || whole.SkippedBytes() != pieces.SkippedBytes()) {
            quilex_fuzz::Fault("frame walk counts differ from what the bytes hold");
        }
    }
    const size_t tail = std::min(size, Quilex::Proc::AUDIO_TAGS_TAIL_BYTES);
    if (Quilex::Proc::AudioDataEnd(data ? data + size - tail : nullptr, tail, size) > size) {
        quilex_fuzz::Fault("tags end past the file");
    }
    Quilex::Proc::ID3v2TagBytes(data, size);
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
    FuzzFrameWalk(input.payload, input.payloadSize);
    // An ADTS header as extradata put in front of the payload packet.
    const PoisonedBlob header(input.extradata, input.extradataSize);
    const PoisonedPacket packet(input.payload, input.payloadSize, input.key,
                                Quilex::MEDIA_TYPE_AUDIO);
    for (bool whole : {false, true}) {
        Tolerate([&] { CheckPacket(InsertADTSHeader(packet.Get(), header.Get(), whole)); });
    }
    return 0;
}
