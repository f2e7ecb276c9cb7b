#include "Proc/CodecParsers/AACCodecParser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/Framing.h"

namespace Quilex::Proc::CodecParsers {
namespace {

using detail::AllocatePacket;
using detail::Fail;
using detail::FinishPacket;
using detail::NewBlob;

constexpr size_t ADTS_FIXED_HEADER_SIZE = 7;
constexpr size_t ADTS_CRC_SIZE = 2;
constexpr unsigned ID_PCE = 5;
constexpr size_t MAX_ADTS_FRAME_LENGTH = 8191;  // 13-bit aac_frame_length
constexpr uint8_t MAX_OBJECT_TYPE_IN_ASC = 31;  // 5 bits, the writer has no escape
constexpr uint8_t MAX_OBJECT_TYPE_IN_ADTS = 4;  // 2-bit profile + 1: Main, LC, SSR, LTP
constexpr uint8_t AOT_SBR = 5;
constexpr uint8_t AOT_ER_BSAC = 22;
constexpr uint8_t AOT_PS = 29;
constexpr uint8_t AOT_ALS = 36;
constexpr uint8_t ESCAPE_SAMPLING_INDEX = 15;

uint64_t CopyBits(Core::DataBitInput& in, Core::DataBitOutput& out, unsigned n) {
    const uint64_t value = in.ReadBits(n);
    out.WriteBits(value, n);
    return value;
}

// Pads `out` with zero bits to its next byte boundary (counted from its first bit).
void AlignOutput(Core::DataBitOutput& out) {
    const unsigned rest = static_cast<unsigned>((8 - (out.BitsWritten() & 7)) & 7);
    out.WriteBits(0, rest);
}

// program_config_element() of ISO/IEC 14496-3 4.4.1.1 after its element id, copied
// unchanged. Both byte alignments are relative to the start of each side's data: the
// input's to the raw data block (or AudioSpecificConfig) it was read from, the
// output's to whatever `out` has written so far.
void CopyPCE(Core::DataBitInput& in, Core::DataBitOutput& out) {
    CopyBits(in, out, 8);  // element_instance_tag, object_type, sampling index (top 2)
    CopyBits(in, out, 2);  // sampling_frequency_index (low 2)
    uint64_t fiveBitElements = CopyBits(in, out, 4);  // num_front_channel_elements
    fiveBitElements += CopyBits(in, out, 4);          // num_side_channel_elements
    fiveBitElements += CopyBits(in, out, 4);          // num_back_channel_elements
    uint64_t fourBitElements = CopyBits(in, out, 2);  // num_lfe_channel_elements
    fourBitElements += CopyBits(in, out, 3);          // num_assoc_data_elements
    fiveBitElements += CopyBits(in, out, 4);          // num_valid_cc_elements
    if (CopyBits(in, out, 1)) {                       // mono_mixdown_present
        CopyBits(in, out, 4);                         // mono_mixdown_element_number
    }
    if (CopyBits(in, out, 1)) {  // stereo_mixdown_present
        CopyBits(in, out, 4);    // stereo_mixdown_element_number
    }
    if (CopyBits(in, out, 1)) {  // matrix_mixdown_idx_present
        CopyBits(in, out, 3);    // matrix_mixdown_idx, pseudo_surround
    }
    // The element tags (with their is_cpe / cc_ind_sw flags) are copied as one bit run.
    uint64_t tagBits = 5 * fiveBitElements + 4 * fourBitElements;
    for (; tagBits > 16; tagBits -= 16) {
        CopyBits(in, out, 16);
    }
    CopyBits(in, out, static_cast<unsigned>(tagBits));
    AlignOutput(out);
    in.ByteAlign();
    const uint64_t commentBytes = CopyBits(in, out, 8);  // comment_field_bytes
    for (uint64_t i = 0; i < commentBytes; ++i) {
        CopyBits(in, out, 8);
    }
    AlignOutput(out);
}

const uint8_t* BlobData(const SP<const IBlob>& blob) {
    return blob ? blob->GetDataConst() : nullptr;
}
size_t BlobSize(const SP<const IBlob>& blob) { return blob ? blob->GetSize() : 0; }

}  // namespace

uint32_t AudioSpecificConfig::SamplingIndexToSampleRate(uint8_t index) {
    if (index >= AAC_SAMPLE_RATES.size()) {
        Fail("Invalid sample rate index");
    }
    return AAC_SAMPLE_RATES[index];
}

uint8_t AudioSpecificConfig::SampleRateToSamplingIndex(uint32_t rate) {
    const auto found = std::find(AAC_SAMPLE_RATES.begin(), AAC_SAMPLE_RATES.end(), rate);
    if (found == AAC_SAMPLE_RATES.end()) {
        Fail("Invalid sample rate value");
    }
    return static_cast<uint8_t>(found - AAC_SAMPLE_RATES.begin());
}

bool HasADTSHeader(const uint8_t* data, size_t size) {
    return data && size >= 2 && data[0] == 0xFF && data[1] >= 0xF0;
}

bool HasPCE(const uint8_t* data, size_t size) {
    return data && size >= 1 && (data[0] >> 5) == ID_PCE;
}

size_t GetADTSHeaderSize(const uint8_t* data, size_t size) {
    if (!HasADTSHeader(data, size)) {
        return 0;
    }
    const bool protectionAbsent = (data[1] & 1) != 0;
    const size_t headerSize = ADTS_FIXED_HEADER_SIZE + (protectionAbsent ? 0 : ADTS_CRC_SIZE);
    if (headerSize >= size || !HasPCE(data + headerSize, size - headerSize)) {
        return headerSize;
    }
    // The raw data block starts here; the PCE's byte alignment is counted from it.
    Core::DataBitInput input(data + headerSize, size - headerSize);
    input.SkipBits(3);  // id_syn_ele
    CopyPCEData(input);
    return headerSize + static_cast<size_t>((input.BitPosition() + 7) / 8);
}

SP<const IBlob> ExtractADTSHeader(const AVPacket& packet) {
    const size_t size = packet.size > 0 ? static_cast<size_t>(packet.size) : 0;
    const size_t headerSize = GetADTSHeaderSize(packet.data, size);
    if (headerSize == 0) {
        return nullptr;
    }
    return NewBlob(packet.data, std::min(headerSize, size));
}

const SP<const IBlob> SetADTSFrameLength(const SP<const IBlob> header, size_t length) {
    if (!HasADTSHeader(BlobData(header), BlobSize(header)) ||
        header->GetSize() < ADTS_FIXED_HEADER_SIZE) {
        Fail("Given ADTS header is not valid. Frame length cannot be set.");
    }
    if (length > MAX_ADTS_FRAME_LENGTH) {
        Fail("Packet data is too large for ADTS format!");
    }
    SP<IBlob> copy = NewBlob(header->GetDataConst(), header->GetSize());
    uint8_t* bytes = copy->GetData();
    // aac_frame_length occupies bits 30..42 of the header.
    bytes[3] = static_cast<uint8_t>((bytes[3] & 0xFC) | ((length >> 11) & 0x03));
    bytes[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    bytes[5] = static_cast<uint8_t>((bytes[5] & 0x1F) | ((length & 0x07) << 5));
    return copy;
}

SP<const IBlob> CopyPCEData(Core::DataBitInput& input) {
    std::string bytes;
    {
        Core::DataBitOutput output(Core::DataOutputString::Create(&bytes));
        CopyPCE(input, output);
        output.Flush();
    }
    return NewBlob(bytes.data(), bytes.size());
}

uint8_t getObjectType(Core::DataBitInput& input) {
    const auto objectType = static_cast<uint8_t>(input.ReadBits(5));
    if (objectType == 31) {
        return static_cast<uint8_t>(32 + input.ReadBits(6));
    }
    return objectType;
}

namespace {

// `fixedHeaderOnly` also takes a frame length of 0: ADTSHeaderToData writes headers with
// the length still unset, and converting one needs only the fixed header's fields.
ADTSHeader ParseADTSHeader(const uint8_t* data, size_t size, bool fixedHeaderOnly) {
    Core::DataBitInput input(data, size);
    if (input.ReadBits(12) != 0xFFF) {  // syncword
        Fail("Invalid data - no sync word found");
    }
    ADTSHeader header;
    input.SkipBits(1 + 2);  // ID, layer
    header.protectionAbsent = static_cast<uint8_t>(input.ReadBits(1));
    header.objectType = static_cast<uint8_t>(input.ReadBits(2) + 1);  // profile_ObjectType
    header.samplingIndex = static_cast<uint8_t>(input.ReadBits(4));
    if (header.samplingIndex == ESCAPE_SAMPLING_INDEX) {
        Fail("Invalid frequency index");
    }
    header.sampleRate = AAC_SAMPLE_RATES[header.samplingIndex];
    input.SkipBits(1);  // private_bit
    header.channelConfig = static_cast<uint8_t>(input.ReadBits(3));
    input.SkipBits(4);  // original_copy, home, copyright_identification_bit and _start
    const uint64_t frameLength = input.ReadBits(13);  // aac_frame_length
    if (frameLength < ADTS_FIXED_HEADER_SIZE && !(fixedHeaderOnly && frameLength == 0)) {
        Fail("Frame length is smaller than ADTS header size!");
    }
    input.SkipBits(11);                                // adts_buffer_fullness
    const uint64_t rawDataBlocks = input.ReadBits(2);  // number_of_raw_data_blocks_in_frame
    if (header.protectionAbsent == 0 && rawDataBlocks != 0) {
        Fail("Multiple RDBs per frame with CRC");
    }
    if (header.channelConfig == 0) {
        // Header bytes cut right after the header (or its CRC), as GetADTSHeaderSize
        // reports them when no PCE follows, simply carry no PCE.
        const uint64_t crcBits = header.protectionAbsent == 0 ? 16 : 0;
        if (input.BitsLeft() >= crcBits + 3) {
            input.SkipBits(crcBits);            // crc_check
            if (input.ReadBits(3) == ID_PCE) {  // id_syn_ele of the first element
                header.pce = CopyPCEData(input);
            }
        }
    }
    return header;
}

}  // namespace

ADTSHeader DataToADTSHeader(const uint8_t* data, size_t size) {
    return ParseADTSHeader(data, size, false);
}

SP<const IBlob> ExtractPCEFromASCExtradata(const uint8_t* data, size_t size, uint64_t bitPosition) {
    // frameLengthFlag, dependsOnCoreCoder and extensionFlag come first (GASpecificConfig).
    const uint64_t pceStart = bitPosition + 3;
    if (pceStart >= static_cast<uint64_t>(size) * 8) {
        Fail("Invalid PCE data");
    }
    Core::DataBitInput input(data, size);
    input.SkipBits(pceStart);
    return CopyPCEData(input);
}

AudioSpecificConfig DataToAudioSpecificConfig(const uint8_t* data, size_t size) {
    Core::DataBitInput input(data, size);
    AudioSpecificConfig config;
    config.objectType = getObjectType(input);
    config.samplingIndex = static_cast<uint8_t>(input.ReadBits(4));
    config.sampleRate = config.samplingIndex == ESCAPE_SAMPLING_INDEX
                            ? static_cast<uint32_t>(input.ReadBits(24))  // samplingFrequency
                            : AAC_SAMPLE_RATES[config.samplingIndex];
    config.channelConfig = static_cast<uint8_t>(input.ReadBits(4));
    if (config.channelConfig >= 8) {
        Fail("Invalid channel configuration");
    }
    if (config.objectType == AOT_SBR || config.objectType == AOT_PS) {
        // Explicit hierarchical signalling: the core coder's object type follows.
        if (input.ReadBits(4) == ESCAPE_SAMPLING_INDEX) {  // extensionSamplingFrequencyIndex
            input.SkipBits(24);                            // extensionSamplingFrequency
        }
        config.objectType = getObjectType(input);
    }
    if (config.objectType == AOT_ER_BSAC) {
        input.SkipBits(4);  // extensionChannelConfiguration
    }
    if (config.objectType == AOT_ALS) {
        input.SkipBits(5);
        if (input.ReadBits(24) != 0x414C53) {  // "ALS" of ALSSpecificConfig's als_id
            input.SkipBits(24);
        }
    }
    if (config.channelConfig == 0) {
        config.pce = ExtractPCEFromASCExtradata(data, size, input.BitPosition());
    }
    return config;
}

AudioSpecificConfig ADTStoASC(const ADTSHeader& header) {
    if (header.channelConfig == 0 && !header.pce) {
        Fail("PCE data not found");
    }
    if (header.samplingIndex >= 16) {
        Fail("Illegal sample rate index for ASC");
    }
    AudioSpecificConfig config;
    config.sampleRate = header.sampleRate;
    config.objectType = header.objectType;
    config.samplingIndex = header.samplingIndex;
    config.channelConfig = header.channelConfig;
    config.pce = header.pce;
    return config;
}

ADTSHeader ASCtoADTS(const AudioSpecificConfig& config) {
    // ADTS carries profile_ObjectType in 2 bits: object types 1 (Main) to 4 (LTP).
    if (config.objectType == 0 || config.objectType > MAX_OBJECT_TYPE_IN_ADTS) {
        Fail("Given MPEG-4 AOT is not allowed in ADTS");
    }
    if (config.samplingIndex == ESCAPE_SAMPLING_INDEX) {
        Fail("Illegal sample rate index for ADTS");
    }
    if (config.channelConfig == 0 && !config.pce) {
        Fail("PCE data not found");
    }
    ADTSHeader header;
    header.sampleRate = config.sampleRate;
    header.objectType = config.objectType;
    header.samplingIndex = config.samplingIndex;
    header.protectionAbsent = 1;
    header.channelConfig = config.channelConfig;
    header.pce = config.pce;
    return header;
}

SP<IBlob> ADTSHeaderToData(const ADTSHeader& header) {
    // Every field must fit its bits: a wrapped value would describe another stream.
    if (header.objectType == 0 || header.objectType > MAX_OBJECT_TYPE_IN_ADTS) {
        Fail("Given MPEG-4 AOT is not allowed in ADTS");
    }
    if (header.samplingIndex >= ESCAPE_SAMPLING_INDEX) {
        Fail("Illegal sample rate index for ADTS");
    }
    if (header.channelConfig >= 8) {
        Fail("Invalid channel configuration");
    }
    if (header.channelConfig == 0 && !header.pce) {
        Fail("PCE data not found");
    }
    std::string bytes;
    {
        Core::DataBitOutput output(Core::DataOutputString::Create(&bytes));
        output.WriteBits(0xFFF, 12);                  // syncword
        output.WriteBits(0, 1);                       // ID: MPEG-4
        output.WriteBits(0, 2);                       // layer
        output.WriteBits(1, 1);                       // protection_absent: no CRC is written
        output.WriteBits(header.objectType - 1u, 2);  // profile_ObjectType
        output.WriteBits(header.samplingIndex, 4);
        output.WriteBits(0, 1);  // private_bit
        output.WriteBits(header.channelConfig, 3);
        output.WriteBits(0, 4);       // original_copy, home, copyright id bit and start
        output.WriteBits(0, 13);      // aac_frame_length, see SetADTSFrameLength
        output.WriteBits(0x7FF, 11);  // adts_buffer_fullness: variable bitrate
        output.WriteBits(0, 2);       // number_of_raw_data_blocks_in_frame
        if (header.channelConfig == 0) {
            // The PCE follows its 3-bit element id, so its byte_alignment padding has to be
            // recomputed for this position: copy it again rather than append its bytes.
            output.WriteBits(ID_PCE, 3);
            Core::DataBitInput pce(header.pce->GetDataConst(), header.pce->GetSize());
            CopyPCE(pce, output);
        }
        output.Flush();
    }
    return NewBlob(bytes.data(), bytes.size());
}

SP<IBlob> AudioSpecificConfigToData(const AudioSpecificConfig& config) {
    if (config.objectType > MAX_OBJECT_TYPE_IN_ASC) {
        Fail("Invalid audio object type");
    }
    if (config.samplingIndex > ESCAPE_SAMPLING_INDEX) {
        Fail("Invalid sample rate index");
    }
    if (config.samplingIndex == ESCAPE_SAMPLING_INDEX && config.sampleRate >= (1u << 24)) {
        Fail("Invalid sample rate value");
    }
    if (config.channelConfig > 15) {
        Fail("Invalid channel configuration");
    }
    if (config.channelConfig == 0 && !config.pce) {
        Fail("PCE data not found");
    }
    std::string bytes;
    {
        Core::DataBitOutput output(Core::DataOutputString::Create(&bytes));
        output.WriteBits(config.objectType, 5);
        output.WriteBits(config.samplingIndex, 4);
        if (config.samplingIndex == ESCAPE_SAMPLING_INDEX) {
            output.WriteBits(config.sampleRate, 24);
        }
        output.WriteBits(config.channelConfig, 4);
        output.WriteBits(0, 3);  // frameLengthFlag (1024), dependsOnCoreCoder, extensionFlag
        output.Flush();
        if (config.channelConfig == 0) {
            output.WriteData(config.pce->GetDataConst(), config.pce->GetSize());
        }
        output.Flush();
    }
    return NewBlob(bytes.data(), bytes.size());
}

SP<IBlob> ADTSHeaderToASCExtradata(const SP<const IBlob>& adts) {
    if (!HasADTSHeader(BlobData(adts), BlobSize(adts))) {
        return nullptr;
    }
    return AudioSpecificConfigToData(
        ADTStoASC(ParseADTSHeader(adts->GetDataConst(), adts->GetSize(), true)));
}

SP<IBlob> ASCExtradataToADTSFixedHeader(const SP<const IBlob>& asc) {
    return ADTSHeaderToData(ASCtoADTS(DataToAudioSpecificConfig(BlobData(asc), BlobSize(asc))));
}

SP<IDataPacket> RemoveADTSHeader(const SP<IDataPacket>& packet) {
    if (!packet) {
        return nullptr;
    }
    const AVPacket* source = packet->GetAVPacket();
    const size_t size = source->size > 0 ? static_cast<size_t>(source->size) : 0;
    const size_t headerSize = GetADTSHeaderSize(source->data, size);
    if (size <= headerSize) {
        Fail("The packet is smaller than header to remove");
    }
    FF::PacketPtr created = AllocatePacket(size - headerSize);
    std::memcpy(created->data, source->data + headerSize, size - headerSize);
    return FinishPacket(std::move(created), *packet, MEDIA_TYPE_AUDIO);
}

SP<IDataPacket> InsertADTSHeader(const SP<IDataPacket>& packet, const SP<const IBlob>& header,
                                 bool wholeHeader) {
    if (!packet) {
        return nullptr;
    }
    const AVPacket* source = packet->GetAVPacket();
    const size_t size = source->size > 0 ? static_cast<size_t>(source->size) : 0;
    const size_t headerSize = wholeHeader ? BlobSize(header) : ADTS_FIXED_HEADER_SIZE;
    // Checks the header and the 13-bit length before anything is allocated.
    const SP<const IBlob> stamped = SetADTSFrameLength(header, size + headerSize);
    FF::PacketPtr created = AllocatePacket(size + headerSize);
    std::memcpy(created->data, stamped->GetDataConst(), headerSize);
    if (!wholeHeader) {
        created->data[1] |= 0x01;  // protection_absent: the header's CRC is left behind
    }
    if (size > 0) {
        std::memcpy(created->data + headerSize, source->data, size);
    }
    return FinishPacket(std::move(created), *packet, MEDIA_TYPE_AUDIO);
}

}  // namespace Quilex::Proc::CodecParsers
