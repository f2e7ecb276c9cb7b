#pragma once
// NAL unit framing shared by the H.264 and HEVC tools.
//
// Elementary streams travel either as an Annex B byte stream (every NAL unit behind a
// 00 00 01 or 00 00 00 01 start code) or length-prefixed, as MP4-family containers store
// them (ISO/IEC 14496-15: every unit behind a big-endian length field of lengthSize
// bytes). These functions split both framings into units, convert packets between them,
// strip emulation-prevention bytes and read Exp-Golomb codes. They keep no state.
//
// A NAL unit list holds (first byte of the unit, its size) pairs pointing into the
// caller's buffer: the range is the unit itself, header first, without start code or
// length field. The list owns nothing and is valid only while the buffer lives. Functions
// that fill a list append to it and never clear it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Host/Core/Bits.h"
#include "Host/Core/Blob.h"
#include "Host/Core/Packet.h"
#include "Host/Core/Visibility.h"
#include "Host/FFmpeg/Owners.h"

// What AnnexBConverter builds its packets with; internal, so declared outside the region
// of exported names below.
namespace Quilex::Proc::CodecParsers::detail {
class AnnexBAssembler;
}

// The explicit instances of the templates below are made in the .cpp, outside this
// region, so each template carries its own export mark as well.
#pragma GCC visibility push(default)

namespace Quilex::Proc::CodecParsers {

// (first byte of a unit, its size) pairs into the caller's buffer; see above.
using NaluList = std::vector<std::pair<const uint8_t*, size_t>>;

inline const std::vector<uint8_t> NALU_START_CODE_3_BYTE{0x00, 0x00, 0x01};
inline const std::vector<uint8_t> NALU_START_CODE_4_BYTE{0x00, 0x00, 0x00, 0x01};

// Appends the units of an Annex B buffer. Bytes before the first start code belong to no
// unit. A unit ends before the next start code, minus one 00 byte when one stands right
// before it (the leading zero of a 4-byte start code); the last unit runs to the end.
// Two adjacent start codes give a unit of size 0, which is reported.
//   00 00 00 01 65 AA 00 00 01 41 BB  ->  {65 AA}, {41 BB}
void FindAnnexBNalus(const uint8_t* data, size_t size, NaluList& nalus);

// Appends the units of a length-prefixed buffer, which they must cover exactly.
// Throws std::logic_error "out of range" when a length field or a unit passes the end,
// "bad naluSize" for a length of 0 or a lengthSize outside 1..4. Nothing that lies
// outside the buffer is ever appended.
template <class T>
QUILEX_EXPORT void FindMP4Nalus(T* data, size_t size, std::vector<std::pair<T*, size_t>>& nalus,
                                size_t lengthSize);

// Overwrites the length fields of a length-prefixed buffer with start codes (00 00 00 01
// for lengthSize 4, 00 00 01 for 3); the size stays. Only 3- and 4-byte fields have room
// for a start code: other sizes throw std::logic_error "Invalid header size". The buffer
// is split before anything is written, so on an error it is unchanged.
void InplaceConvertMP4ToAnnexB(uint8_t* data, size_t size, size_t lengthSize);

// The same on a packet's payload; returns the same packet (null for null).
template <class T>
QUILEX_EXPORT SP<T> InplaceConvertMP4ToAnnexB(const SP<T>& packet, size_t lengthSize);

// A length-prefixed packet in Annex B form. A non-key packet with 3- or 4-byte lengths is
// converted in place and returned; anything else becomes a new packet through
// InsertAnnexBHeader. lengthSize 0 throws std::logic_error "Invalid header size".
// Each thread keeps the Annex B parameter sets of the last few extradata it converted
// (found again by their bytes) and a few payload buffers for reuse, so that converting
// the key frames of a stream one by one costs what AnnexBConverter costs.
// `codecId` is Conf::IFormatCodecVideo::CODEC_ID_H264 for H.264, anything else for HEVC.
template <class T>
QUILEX_EXPORT SP<T> Mp4toAnnexB(const SP<T>& packet, size_t lengthSize,
                                const SP<const IBlob> extradata, const std::string& codecId);

// Converts the packets of one length-prefixed stream to Annex B, as Mp4toAnnexB does, for
// a caller that converts a whole stream: the parameter sets of the extradata are turned
// into Annex B once, at the first packet that needs them, new packets take their payload
// from a pool of buffers that grows with the largest packet seen, and their packet objects
// from a pool of packets let go. One converter serves one stream on one thread at a time.
class QUILEX_EXPORT AnnexBConverter {
public:
    AnnexBConverter(SP<const IBlob> extradata, size_t lengthSize, std::string codecId);
    ~AnnexBConverter();
    AnnexBConverter(const AnnexBConverter&) = delete;
    AnnexBConverter& operator=(const AnnexBConverter&) = delete;

    template <class T>
    SP<T> Convert(const SP<T>& packet);

    // A new packet: the parameter sets first for a key frame, then every unit of the
    // payload behind 00 00 00 01 (see InsertAnnexBHeader).
    SP<IDataPacket> InsertHeader(const IDataPacket& packet);

private:
    const SP<const IBlob>& ParameterSets();

    SP<const IBlob> m_extradata;
    size_t m_lengthSize;
    std::string m_codecId;
    SP<const IBlob> m_parameterSets;  // Annex B, made on first use
    std::unique_ptr<detail::AnnexBAssembler> m_assembler;
};

// A new Annex B packet: for key frames the parameter sets of `extradata` (avcC/hvcC, or
// Annex B already) come first, then every unit of the payload behind 00 00 00 01.
// Timestamps and properties are the source packet's; the payload is written once, into a
// buffer that the calling thread's pool hands out (see Mp4toAnnexB).
SP<IDataPacket> InsertAnnexBHeader(const SP<const IDataPacket> packet, size_t lengthSize,
                                   const SP<const IBlob> extradata, const std::string& codecId);

// An Annex B packet in length-prefixed form with lengthSize-byte fields (1..4); units of
// size 0 are dropped. Null gives null. Throws std::logic_error "Invalid header size" for
// other sizes and "NAL unit too large for its length field" when a unit does not fit.
template <class T>
QUILEX_EXPORT SP<T> AnnexBtoMp4(const SP<T>& packet, size_t lengthSize);

// A copy without emulation-prevention bytes: 00 00 03 0x (x <= 3) loses the 03.
//   00 00 03 01 -> 00 00 01;  00 00 03 04 stays;  a final 00 00 03 stays.
std::vector<uint8_t> RemoveEmulationByte(const uint8_t* data, size_t size);

// Exp-Golomb ue(v) and se(v) (ITU-T H.264 9.1), at most 32 leading zero bits: after 32
// zeros the next 32 bits are taken as the code number. The reader throws
// Core::IOException when the code runs past its data.
uint32_t read_ue(Core::DataBitInput& input);
int64_t read_se(Core::DataBitInput& input);

}  // namespace Quilex::Proc::CodecParsers

#pragma GCC visibility pop
