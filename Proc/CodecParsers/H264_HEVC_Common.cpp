#include "Proc/CodecParsers/H264_HEVC_Common.h"

#include <cstddef>
#include <cstring>

#include "Proc/CodecParsers/Framing.h"
#include "Proc/CodecParsers/PatternScan.h"

namespace Quilex::Proc::CodecParsers {
void FindAnnexBNalus(const uint8_t* data, size_t size, NaluList& nalus) {
    if (!data || size == 0) {
        return;
    }
    const uint8_t* unit = nullptr;  // the first byte after the latest start code
    detail::ForEachSequence<detail::StartCodeSequence>(data, size, [&](size_t offset) {
        const uint8_t* startCode = data + offset;
        if (unit) {
            const uint8_t* unitEnd = startCode;
            // One 00 before the next 00 00 01 is the leading zero of a 4-byte start code.
            if (unitEnd > unit && unitEnd[-1] == 0) {
                --unitEnd;
            }
            nalus.emplace_back(unit, static_cast<size_t>(unitEnd - unit));
        }
        unit = startCode + 3;
    });
    // The last unit runs to the end; a start code at the very end opens none.
    if (unit && unit < data + size) {
        nalus.emplace_back(unit, static_cast<size_t>(data + size - unit));
    }
}

template <class T>
void FindMP4Nalus(T* data, size_t size, std::vector<std::pair<T*, size_t>>& nalus,
                  size_t lengthSize) {
    size_t position = 0;
    while (position < size) {
        const size_t left = size - position;
        if (lengthSize > left) {
            detail::RaiseFraming("out of range");
        }
        // Lengths are kept in 32 bits, so wider fields cannot be read faithfully.
        if (lengthSize == 0 || lengthSize > 4) {
            detail::RaiseFraming("bad naluSize");
        }
        uint32_t length = 0;
        for (size_t i = 0; i < lengthSize; ++i) {
            length = (length << 8) | data[position + i];
        }
        if (length == 0) {
            detail::RaiseFraming("bad naluSize");
        }
        // Checked before the unit is listed: a unit that runs past the end is never
        // handed out, not even to a caller that catches the error.
        if (length > left - lengthSize) {
            detail::RaiseFraming("out of range");
        }
        nalus.emplace_back(data + position + lengthSize, static_cast<size_t>(length));
        position += lengthSize + length;
    }
}

template void FindMP4Nalus<uint8_t>(uint8_t*, size_t, std::vector<std::pair<uint8_t*, size_t>>&,
                                    size_t);
template void FindMP4Nalus<const uint8_t>(const uint8_t*, size_t,
                                          std::vector<std::pair<const uint8_t*, size_t>>&, size_t);

void InplaceConvertMP4ToAnnexB(uint8_t* data, size_t size, size_t lengthSize) {
    if (lengthSize != 3 && lengthSize != 4) {
        detail::RaiseFraming("Invalid header size");
    }
    std::vector<std::pair<uint8_t*, size_t>> nalus;
    FindMP4Nalus(data, size, nalus, lengthSize);
    const std::vector<uint8_t>& startCode =
        lengthSize == 4 ? NALU_START_CODE_4_BYTE : NALU_START_CODE_3_BYTE;
    for (const auto& [unit, unitSize] : nalus) {
        std::memcpy(unit - lengthSize, startCode.data(), lengthSize);
    }
}

template <class T>
SP<T> InplaceConvertMP4ToAnnexB(const SP<T>& packet, size_t lengthSize) {
    const AVPacket* source = packet ? packet->GetAVPacket() : nullptr;
    if (!source || source->size <= 0) {
        return packet;
    }
    const auto size = static_cast<size_t>(source->size);
    // Only a buffer this packet alone references may be rewritten: a copy made with
    // CopyPacket, or a demuxer's packet handed to several readers, shares its bytes, and
    // those must stay as they were. A shared or read-only buffer is copied first.
    if (source->buf && av_buffer_is_writable(source->buf)) {
        InplaceConvertMP4ToAnnexB(source->data, size, lengthSize);
        return packet;
    }
    FF::PacketPtr copy = detail::AllocatePacket(size);
    detail::Append(copy->data, source->data, size);
    InplaceConvertMP4ToAnnexB(copy->data, size, lengthSize);
    return detail::FinishPacket(std::move(copy), *packet, packet->GetMediaType());
}

template SP<IDataPacket> InplaceConvertMP4ToAnnexB(const SP<IDataPacket>&, size_t);
template SP<const IDataPacket> InplaceConvertMP4ToAnnexB(const SP<const IDataPacket>&, size_t);

std::vector<uint8_t> RemoveEmulationByte(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    if (!data || size == 0) {
        return out;
    }
    // What is kept is copied run by run: the bytes between two removed 03s at once, a short
    // run with one 16-byte copy into the output's 16 bytes of slack (the bytes past the run
    // are overwritten by what follows, or cut off at the end).
    out.resize(size + 16);
    uint8_t* const write = out.data();
    size_t next = 0;     // the first byte not yet copied
    size_t written = 0;  // the output's size so far
    auto copyTo = [&](size_t end) {
        const size_t run = end - next;
        if (run <= 16 && size - next >= 16) {
            std::memcpy(write + written, data + next, 16);  // a fixed-size copy
        } else if (run > 0) {
            std::memcpy(write + written, data + next, run);
        }
        written += run;
    };
    detail::ForEachSequence<detail::EscapeSequence>(data, size, [&](size_t offset) {
        const size_t three = offset + 2;
        copyTo(three);
        next = three + 1;
    });
    copyTo(size);
    out.resize(written);
    return out;
}

uint32_t read_ue(Core::DataBitInput& input) {
    unsigned leadingZeros = 0;
    while (leadingZeros < 32 && input.ReadBits(1) == 0) {
        ++leadingZeros;
    }
    if (leadingZeros == 32) {
        // No code number of 32 bits needs more zeros; take the next 32 bits as it is.
        return static_cast<uint32_t>(input.ReadBits(32));
    }
    const uint64_t suffix = input.ReadBits(leadingZeros);
    return static_cast<uint32_t>((uint64_t{1} << leadingZeros) - 1 + suffix);
}

int64_t read_se(Core::DataBitInput& input) {
    const int64_t codeNum = read_ue(input);
    // H.264 Table 9-3: 1, -1, 2, -2, ... for code numbers 1, 2, 3, 4, ...
    return (codeNum & 1) ? (codeNum + 1) / 2 : -(codeNum / 2);
}

}  // namespace Quilex::Proc::CodecParsers
