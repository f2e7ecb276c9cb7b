#pragma once
// Internal helpers of the codec tools: how they raise errors, read small fields and build
// packets and blobs. Every tool builds its output through these, so that there is one size
// guard and one set of failure texts.
#include <boost/throw_exception.hpp>
#include <climits>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <stdexcept>
#include <string>

#include "Host/Core/Bits.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

namespace Quilex::Proc::CodecParsers::detail {

// The codec tools' refusals: Quilex::Exception with the description, raised at the
// caller's line so that the error names the function that found the fault.
[[noreturn]] inline void Fail(const std::string& description,
                              const std::source_location& where = std::source_location::current()) {
    Core::Raise(Exception(), description, where);
}

// Framing errors are std::logic_error whose message is the text, a line feed and the call
// stack, so that what() shows the text on its first line.
[[noreturn]] inline void RaiseFraming(
    const std::string& text, const std::source_location& where = std::source_location::current()) {
    boost::throw_exception(
        Core::LogicErrorWithStack(text),
        boost::source_location(where.file_name(), where.line(), where.function_name()));
}

// A field of at most 8 bits: u(n) of the syntax tables.
inline uint8_t ReadU8(Core::DataBitInput& input, unsigned bits) {
    return static_cast<uint8_t>(input.ReadBits(bits));
}

// ue(v) of a parameter-set field whose legal values end at `max` (`field` names it, the
// parameter set first: "H.264 SPS chroma_format_idc"). A larger value is refused before it
// is stored, so that no field keeps only the low bits of a value that did not fit it and
// nothing derived from the field is counted from a value the standard forbids. The
// refusal is raised at the caller's line. `Field` is the type the caller stores into; it
// must hold `max`.
template <class Field = uint32_t>
Field ReadUeMax(Core::DataBitInput& input, uint32_t max, const char* field,
                const std::source_location& where = std::source_location::current()) {
    const uint32_t value = read_ue(input);
    if (value > max) {
        Core::Raise(Exception(),
                    std::string(field) + " out of range: " + std::to_string(value) + " (at most " +
                        std::to_string(max) + ")",
                    where);
    }
    return static_cast<Field>(value);
}

// se(v) of a parameter-set field whose legal values are min..max; refused otherwise, as
// ReadUeMax does.
inline int32_t ReadSeRange(Core::DataBitInput& input, int32_t min, int32_t max, const char* field,
                           const std::source_location& where = std::source_location::current()) {
    const int64_t value = read_se(input);
    if (value < min || value > max) {
        Core::Raise(Exception(),
                    std::string(field) + " out of range: " + std::to_string(value) + " (" +
                        std::to_string(min) + " to " + std::to_string(max) + ")",
                    where);
    }
    return static_cast<int32_t>(value);
}

// Copies `size` bytes to `out` and returns the end of what was written.
inline uint8_t* Append(uint8_t* out, const uint8_t* bytes, size_t size) {
    if (size > 0) {
        std::memcpy(out, bytes, size);
    }
    return out + size;
}

// The size of `units` written behind 4-byte start codes.
inline uint64_t StartCodeUnitsSize(const NaluList& units) {
    uint64_t size = 0;
    for (const auto& unit : units) {
        size += NALU_START_CODE_4_BYTE.size() + unit.second;
    }
    return size;
}

// Writes every unit behind 00 00 00 01 and returns the end of what was written; `out` has
// room for StartCodeUnitsSize(units) bytes.
inline uint8_t* AppendStartCodeUnits(uint8_t* out, const NaluList& units) {
    for (const auto& [unit, unitSize] : units) {
        out = Append(out, NALU_START_CODE_4_BYTE.data(), NALU_START_CODE_4_BYTE.size());
        out = Append(out, unit, unitSize);
    }
    return out;
}

// A blob holding a copy of `size` bytes. Allocation failures throw Quilex::Exception
// "Can't create BlobFF" with the caller's location.
inline SP<IBlob> NewBlob(const void* data, size_t size,
                         const std::source_location& where = std::source_location::current()) {
    SP<IBlob> blob = BlobFF::Create(data, size);
    if (!blob) {
        Core::Raise(Exception(), "Can't create BlobFF", where);
    }
    return blob;
}

// The units behind 4-byte start codes, as one blob: the Annex B form of a parameter-set
// record.
inline SP<IBlob> StartCodeBlob(
    const NaluList& units, const std::source_location& where = std::source_location::current()) {
    SP<IBlob> blob = BlobFF::Create(StartCodeUnitsSize(units));
    if (!blob) {
        Core::Raise(Exception(), "Can't create BlobFF", where);
    }
    AppendStartCodeUnits(blob->GetData(), units);
    return blob;
}

// Whether an AVPacket can hold `size` payload bytes and their padding.
inline bool FitsPacket(uint64_t size) {
    return size <= static_cast<uint64_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE);
}

// A packet of exactly `size` payload bytes, left for the caller to fill (only the padding
// is zeroed: every builder writes each payload byte). Sizes an AVPacket cannot hold and
// allocation failures throw Quilex::Exception "Can't allocate new AVPacket".
inline FF::PacketPtr AllocatePacket(
    uint64_t size, const std::source_location& where = std::source_location::current()) {
    FF::PacketPtr packet;
    if (FitsPacket(size)) {
        packet.reset(av_packet_alloc());
    }
    if (!packet || (size > 0 && av_new_packet(packet.get(), static_cast<int>(size)) < 0)) {
        Core::Raise(Exception(), "Can't allocate new AVPacket", where);
    }
    return packet;
}

// Gives a filled packet the properties and times of `source` and wraps it as `type`.
// A failed property copy throws Quilex::Exception "Can't copy packet properties".
inline SP<IDataPacket> FinishPacket(
    FF::PacketPtr packet, const IDataPacket& source, MediaType type = MEDIA_TYPE_VIDEO,
    const std::source_location& where = std::source_location::current()) {
    if (av_packet_copy_props(packet.get(), source.GetAVPacket()) != 0) {
        Core::Raise(Exception(), "Can't copy packet properties", where);
    }
    return DataPacketFF::Create(packet.release(), type, source.GetPts(), source.GetDts(),
                                source.GetDuration());
}

// A new packet like `source` whose payload is `size` bytes of `prefix`, then the source's
// payload: parameter sets or an ADTS header put in front of a frame.
inline SP<IDataPacket> PrefixedPacket(
    const IDataPacket& source, const uint8_t* prefix, size_t size, MediaType type,
    const std::source_location& where = std::source_location::current()) {
    const SP<const IBlob> payload = source.GetData();
    const size_t payloadSize = payload ? payload->GetSize() : 0;
    FF::PacketPtr out = AllocatePacket(uint64_t{size} + payloadSize, where);
    uint8_t* write = Append(out->data, prefix, size);
    if (payloadSize > 0) {
        Append(write, payload->GetDataConst(), payloadSize);
    }
    return FinishPacket(std::move(out), source, type, where);
}

}  // namespace Quilex::Proc::CodecParsers::detail
