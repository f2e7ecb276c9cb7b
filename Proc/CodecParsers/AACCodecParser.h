#pragma once
// AAC stream headers in the two forms containers use: the ADTS frame header in front of
// every frame of a raw AAC stream (ISO/IEC 13818-7, ISO/IEC 14496-3 1.A.2) and the
// AudioSpecificConfig that MP4-like containers keep as extradata (ISO/IEC 14496-3
// 1.6.2.1). Conversions both ways, ADTS header removal and insertion on packets, and the
// bit-exact copy of a program_config_element (PCE) that channel configuration 0 needs.
//
// All functions are stateless; errors are Quilex::Exception with a fixed description,
// and reads past the end of the data fail in the bit reader (Core::IOException).
#include <array>
#include <cstddef>
#include <cstdint>

#include "Host/Core/Bits.h"
#include "Host/Core/Blob.h"
#include "Host/Core/Packet.h"

#pragma GCC visibility push(default)

struct AVPacket;

namespace Quilex::Proc::CodecParsers {

// samplingFrequencyIndex -> Hz; 0 for the reserved indices 13 and 14 and the escape 15.
inline constexpr std::array<uint32_t, 16> AAC_SAMPLE_RATES = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
    16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// The PCE of both records is held in the byte form CopyPCEData produces: the PCE body
// (without the 3-bit element id) laid out as if it started on a byte boundary.
struct ADTSHeader {
    uint32_t sampleRate = 0;       // Hz, from AAC_SAMPLE_RATES
    uint8_t objectType = 0;        // MPEG-4 audio object type = ADTS profile + 1
    uint8_t samplingIndex = 0;     // sampling_frequency_index
    uint8_t protectionAbsent = 1;  // 0: a 16-bit CRC follows the 7 header bytes
    uint8_t channelConfig = 0;     // channel_configuration
    SP<const IBlob> pce;           // channelConfig 0 and a PCE was found, else null
};

struct AudioSpecificConfig {
    uint32_t sampleRate = 0;    // Hz: table value, or the explicit frequency for index 15
    uint8_t objectType = 0;     // audioObjectType after escape and SBR/PS extension
    uint8_t samplingIndex = 0;  // samplingFrequencyIndex
    uint8_t channelConfig = 0;  // channelConfiguration
    SP<const IBlob> pce;        // channelConfig 0, else null

    // AAC_SAMPLE_RATES[index]; an index of 16 or more throws "Invalid sample rate index".
    static uint32_t SamplingIndexToSampleRate(uint8_t index);
    // The first index whose table rate equals `rate` (so 0 gives 13); a rate outside the
    // table throws "Invalid sample rate value".
    static uint8_t SampleRateToSamplingIndex(uint32_t rate);
};

// Two bytes or more starting with the 12-bit syncword 0xFFF.
bool HasADTSHeader(const uint8_t* data, size_t size);
// The first byte starts with the element id ID_PCE (binary 101).
bool HasPCE(const uint8_t* data, size_t size);
// Bytes taken by the ADTS header, its CRC and a PCE that opens the raw data block;
// 0 without ADTS header. May exceed `size` when the data stops inside the header.
size_t GetADTSHeaderSize(const uint8_t* data, size_t size);
// A copy of the packet's ADTS header bytes (at most the packet's size); null when the
// packet does not start with an ADTS header.
SP<const IBlob> ExtractADTSHeader(const AVPacket& packet);
// A copy of `header` whose aac_frame_length is `length` (header included, at most 8191).
const SP<const IBlob> SetADTSFrameLength(const SP<const IBlob> header, size_t length);

// Copies one PCE body (the bits after the 3-bit element id) from `input`; the reader's
// byte_alignment step is counted from the first byte of the reader's data.
SP<const IBlob> CopyPCEData(Core::DataBitInput& input);

ADTSHeader DataToADTSHeader(const uint8_t* data, size_t size);
AudioSpecificConfig DataToAudioSpecificConfig(const uint8_t* data, size_t size);
AudioSpecificConfig ADTStoASC(const ADTSHeader& header);
ADTSHeader ASCtoADTS(const AudioSpecificConfig& config);
// 7 header bytes (frame length 0, no CRC, so protection_absent 1 whatever the record
// says), then the PCE for channel configuration 0.
SP<IBlob> ADTSHeaderToData(const ADTSHeader& header);
SP<IBlob> AudioSpecificConfigToData(const AudioSpecificConfig& config);

// AudioSpecificConfig bytes of an ADTS header; null when the blob has no ADTS header.
SP<IBlob> ADTSHeaderToASCExtradata(const SP<const IBlob>& adts);
// ADTS header bytes (frame length 0) of AudioSpecificConfig bytes.
SP<IBlob> ASCExtradataToADTSFixedHeader(const SP<const IBlob>& asc);
// The PCE of an AudioSpecificConfig whose fixed part ends at `bitPosition` (the PCE
// starts after the three GASpecificConfig flag bits).
SP<const IBlob> ExtractPCEFromASCExtradata(const uint8_t* data, size_t size, uint64_t bitPosition);

// New audio packets with the source's properties and times; the source is not touched.
// A null packet gives null.
SP<IDataPacket> RemoveADTSHeader(const SP<IDataPacket>& packet);
// `wholeHeader` false takes only the 7 fixed bytes of `header` (no CRC, no PCE) and
// marks them protection_absent.
SP<IDataPacket> InsertADTSHeader(const SP<IDataPacket>& packet, const SP<const IBlob>& header,
                                 bool wholeHeader);

// audioObjectType: 5 bits, 31 escapes to 32 + 6 more bits.
uint8_t getObjectType(Core::DataBitInput& input);

}  // namespace Quilex::Proc::CodecParsers

#pragma GCC visibility pop
