#include "Proc/CodecParsers/H264_HEVC_Common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstring>

#include "Proc/CodecParsers/Framing.h"

namespace Quilex::Proc::CodecParsers {
namespace {

inline bool IsPattern(const uint8_t* p, uint8_t third) {
    return p[0] == 0 && p[1] == 0 && p[2] == third;
}

// The bit mask of the positions p .. p + 15 at which 00 00 `third` begins. With SSE2,
// three unaligned loads and three compares test all sixteen at once, whatever the data
// holds, so the scan costs the same on real slices and on buffers crafted to be dense
// with zeros. Reads the bytes p .. p + 17.
inline unsigned PatternMask(const uint8_t* p, uint8_t third) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i hit =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                      _mm_cmpeq_epi8(c, _mm_set1_epi8(static_cast<char>(third))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) {
        mask |= IsPattern(p + i, third) ? 1u << i : 0u;
    }
    return mask;
#endif
}

constexpr ptrdiff_t PATTERN_BLOCK = 16;
constexpr ptrdiff_t PATTERN_READ = PATTERN_BLOCK + 2;  // bytes PatternMask reads

// Whether any of the 32 bytes at p is 00: a sequence 00 00 x can only begin at a zero,
// so blocks without one (nearly all of a real slice) are passed over with two loads.
inline bool HasZero32(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, b), _mm_setzero_si128())) != 0;
#else
    return std::memchr(p, 0, 32) != nullptr;
#endif
}

// Calls `found` with the offset of every 00 00 `third` in the data, in order, third
// being 01 (start codes) or 03 (emulation prevention). Neither sequence can begin inside
// another (its last byte is no zero), so the candidates of a block are taken as they come.
template <class Found>
void ForEachPattern(const uint8_t* data, size_t size, uint8_t third, Found&& found) {
    auto block = [&](size_t p) {
        for (unsigned mask = PatternMask(data + p, third); mask != 0; mask &= mask - 1) {
            found(p + static_cast<size_t>(__builtin_ctz(mask)));
        }
    };
    size_t p = 0;
    for (; size - p >= PATTERN_READ + PATTERN_BLOCK; p += 2 * PATTERN_BLOCK) {
        if (HasZero32(data + p)) {
            block(p);
            block(p + PATTERN_BLOCK);
        }
    }
    for (; size - p >= PATTERN_READ; p += PATTERN_BLOCK) {
        block(p);
    }
    for (; size - p >= 3; ++p) {
        if (IsPattern(data + p, third)) {
            found(p);
        }
    }
}

}  // namespace

void FindAnnexBNalus(const uint8_t* data, size_t size, NaluList& nalus) {
    if (!data || size == 0) {
        return;
    }
    const uint8_t* unit = nullptr;  // the first byte after the latest start code
    ForEachPattern(data, size, 0x01, [&](size_t offset) {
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

namespace {

// Writes what RemoveEmulationByte keeps, run by run: the bytes between two removed 03s are
// copied at once, a short run with one 16-byte store into the output's slack.
class UnescapedWriter {
public:
    UnescapedWriter(const uint8_t* data, size_t size, uint8_t* out)
        : m_data(data), m_size(size), m_out(out) {}

    // Handles the 00 00 03 that begins at `at`: the 03 goes when a byte of at most 03
    // follows it; one above 03, or none (the sequence ends the data), keeps it.
    void Escape(size_t at) {
        const size_t three = at + 2;
        if (three + 1 >= m_size || m_data[three + 1] > 0x03) {
            return;
        }
        CopyTo(three);
        m_next = three + 1;
    }

    // Copies what is left; returns the size written.
    size_t Finish() {
        CopyTo(m_size);
        return m_written;
    }

private:
    void CopyTo(size_t end) {
        const size_t run = end - m_next;
        if (run <= 16 && m_size - m_next >= 16) {
            std::memcpy(m_out + m_written, m_data + m_next, 16);  // a fixed-size copy
        } else if (run > 0) {
            std::memcpy(m_out + m_written, m_data + m_next, run);
        }
        m_written += run;
    }

    const uint8_t* m_data;
    size_t m_size;
    uint8_t* m_out;
    size_t m_next = 0;  // the first byte not yet copied
    size_t m_written = 0;
};

}  // namespace

std::vector<uint8_t> RemoveEmulationByte(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    if (!data || size == 0) {
        return out;
    }
    // 16 bytes of slack for the fixed-size copies of short runs.
    out.resize(size + 16);
    UnescapedWriter writer(data, size, out.data());
    ForEachPattern(data, size, 0x03, [&](size_t offset) { writer.Escape(offset); });
    out.resize(writer.Finish());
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
