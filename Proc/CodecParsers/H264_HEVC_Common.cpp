#include "Proc/CodecParsers/H264_HEVC_Common.h"

#include <cstddef>
#include <cstring>

// SSSE3's byte shuffle lets a stretch dense with emulation-prevention bytes be written 8
// bytes at a time, AVX-512 VBMI2's byte compress 64 at a time. Neither is part of the
// x86-64 baseline, so the code that uses them is built for them alone and run where the
// processor has them.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUILEX_HAVE_SHUFFLES 1
#define QUILEX_TARGET_COMPRESS __attribute__((target("avx512f,avx512bw,avx512vbmi2")))
#endif

#include "Proc/CodecParsers/Framing.h"
#include "Proc/CodecParsers/PatternScan.h"
#include "Proc/CodecParsers/Unescaping.h"

namespace Quilex::Proc::CodecParsers {

namespace {

// A list this long has grown by doubling for little: past it, the units still to come are
// counted before the list grows again, so that it grows once, to its final size. Data
// dense with start codes (a unit every 3 bytes) would otherwise make the list grow a
// dozen times over a few MiB, each time moving every entry so far into memory not yet
// touched, and cost more per byte the larger the input.
constexpr size_t UNITS_BEFORE_COUNTING = 1024;

}  // namespace

void FindAnnexBNalus(const uint8_t* data, size_t size, NaluList& nalus) {
    if (!data || size == 0) {
        return;
    }
    const uint8_t* const end = data + size;
    const uint8_t* unit = nullptr;  // the first byte after the latest start code
    detail::ForEachSequence<detail::StartCodeSequence>(data, size, [&](size_t offset) {
        const uint8_t* startCode = data + offset;
        if (unit) {
            const uint8_t* unitEnd = startCode;
            // One 00 before the next 00 00 01 is the leading zero of a 4-byte start code.
            if (unitEnd > unit && unitEnd[-1] == 0) {
                --unitEnd;
            }
            if (nalus.size() == nalus.capacity() && nalus.size() >= UNITS_BEFORE_COUNTING) {
                // This unit, one per start code after this one, and the last unit.
                const uint8_t* rest = startCode + detail::StartCodeSequence::LENGTH;
                nalus.reserve(nalus.size() + 2 +
                              detail::CountSequences<detail::StartCodeSequence>(
                                  rest, static_cast<size_t>(end - rest)));
            }
            nalus.emplace_back(unit, static_cast<size_t>(unitEnd - unit));
        }
        unit = startCode + detail::StartCodeSequence::LENGTH;
    });
    // The last unit runs to the end; a start code at the very end opens none.
    if (unit && unit < end) {
        nalus.emplace_back(unit, static_cast<size_t>(end - unit));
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

using detail::Unescaping;

#if QUILEX_HAVE_SHUFFLES
// For every set of bytes to drop out of 8 (bit i: byte i), the positions of the bytes kept,
// in order, one per byte of `order`, and how many they are.
struct ShuffleTable {
    uint64_t order[256] = {};
    uint8_t kept[256] = {};
};

constexpr ShuffleTable MakeShuffleTable() {
    ShuffleTable table;
    for (unsigned drop = 0; drop < 256; ++drop) {
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (!((drop >> i) & 1)) {
                table.order[drop] |= uint64_t{i} << (8 * kept++);
            }
        }
        table.kept[drop] = static_cast<uint8_t>(kept);
    }
    return table;
}

constexpr ShuffleTable SHUFFLE_TABLE = MakeShuffleTable();
#endif

// Writes what RemoveEmulationByte keeps into `out`, which has room for the input and 16
// bytes of slack: the bytes between two removed 03s are copied at once, a short run with
// one 16-byte copy (the bytes past the run are overwritten by what follows, or cut off).
class UnescapeWriter {
public:
    UnescapeWriter(const uint8_t* data, size_t size, uint8_t* out)
        : m_data(data), m_size(size), m_out(out) {}

    // Drops the byte at `at`, keeping everything before it.
    void Drop(size_t at) {
        KeepTo(at);
        m_next = at + 1;
    }

    // Drops the bytes `drop` marks among the 64 at `from` (bit i: the byte at from + i).
    void DropEach(size_t from, uint64_t drop) {
        for (; drop != 0; drop &= drop - 1) {
            Drop(from + static_cast<size_t>(__builtin_ctzll(drop)));
        }
    }

#if QUILEX_HAVE_SHUFFLES
    // The same, shuffling the kept bytes of every 8 into place; reads the 64 bytes at
    // `from`, which must not have been passed.
    __attribute__((target("ssse3"))) void ShuffleEach(size_t from, uint64_t drop) {
        KeepTo(from);
        for (size_t eight = 0; eight < 64; eight += 8) {
            const unsigned dropped = (drop >> eight) & 0xFF;
            const __m128i bytes =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m_data + from + eight));
            const __m128i order =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&SHUFFLE_TABLE.order[dropped]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(m_out + m_written),
                             _mm_shuffle_epi8(bytes, order));
            m_written += SHUFFLE_TABLE.kept[dropped];
        }
        m_next = from + 64;
    }

    // The same, packing the kept bytes of all 64 into one register stored whole (the bytes
    // past them are overwritten by what follows, or cut off). The output never runs ahead
    // of the input, so the 64 bytes stored stay inside the room the output has for the 64
    // read at `from`, which must not have been passed.
    QUILEX_TARGET_COMPRESS void CompressEach(size_t from, uint64_t drop) {
        KeepTo(from);
        const __m512i bytes = _mm512_loadu_si512(m_data + from);
        _mm512_storeu_si512(m_out + m_written, _mm512_maskz_compress_epi8(~drop, bytes));
        m_written += 64 - static_cast<size_t>(__builtin_popcountll(drop));
        m_next = from + 64;
    }
#endif

    // Copies what is left; returns the size written.
    size_t Finish() {
        KeepTo(m_size);
        return m_written;
    }

private:
    void KeepTo(size_t end) {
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

// Whether at least four bits are set.
inline bool FourOrMore(uint64_t bits) {
    bits &= bits - 1;
    bits &= bits - 1;
    bits &= bits - 1;
    return bits != 0;
}

// Writes the data without its emulation-prevention bytes; returns the size written. With
// Shuffles8 a step of 64 bytes with four escapes or more is shuffled into place (a fixed
// cost per step, below four run copies); others are copied run by run.
template <Unescaping WAY>
size_t Unescape(const uint8_t* data, size_t size, uint8_t* out) {
    UnescapeWriter writer(data, size, out);
    detail::ForEachSequenceChunk<detail::EscapeSequence>(
        data, size,
        [&](size_t p, uint64_t escapes) {
    // An escape that begins at p + i has its 03 at p + 2 + i.
#if QUILEX_HAVE_SHUFFLES
            if constexpr (WAY == Unescaping::Shuffles8) {
                if (FourOrMore(escapes)) {
                    writer.ShuffleEach(p + 2, escapes);
                    return;
                }
            }
#endif
            writer.DropEach(p + 2, escapes);
        },
        [&](size_t offset) { writer.Drop(offset + 2); });
    return writer.Finish();
}

#if QUILEX_HAVE_SHUFFLES
__attribute__((target("ssse3"), flatten)) size_t UnescapeWithShuffles(const uint8_t* data,
                                                                      size_t size, uint8_t* out) {
    return Unescape<Unescaping::Shuffles8>(data, size, out);
}

// Bit i set where an escape begins at p + i, for i = 0 .. 63: four compares of 64 bytes
// straight into mask registers. Reads p .. p + 66.
QUILEX_TARGET_COMPRESS inline uint64_t WideEscapeMask(const uint8_t* p) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i three = _mm512_set1_epi8(3);
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), zero) &
           _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 1), zero) &
           _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 2), three) &
           _mm512_cmple_epu8_mask(_mm512_loadu_si512(p + 3), three);
}

// The scan of ForEachSequenceChunk with the wide mask, which costs no more than its test
// for a pair of zeros and so is made for every step.
QUILEX_TARGET_COMPRESS __attribute__((flatten)) size_t UnescapeWithCompress(const uint8_t* data,
                                                                            size_t size,
                                                                            uint8_t* out) {
    using detail::EscapeSequence;
    constexpr size_t READ = detail::SCAN_CHUNK + EscapeSequence::LENGTH - 1;
    UnescapeWriter writer(data, size, out);
    size_t p = 0;
    for (; size - p >= READ; p += detail::SCAN_CHUNK) {
        if (const uint64_t escapes = WideEscapeMask(data + p)) {
            writer.CompressEach(p + 2, escapes);  // the 03 of an escape at p + i is at p + 2 + i
        }
    }
    for (; size - p >= EscapeSequence::LENGTH; ++p) {
        if (EscapeSequence::At(data + p)) {
            writer.Drop(p + 2);
        }
    }
    return writer.Finish();
}
#endif

size_t UnescapeWith(Unescaping way, const uint8_t* data, size_t size, uint8_t* out) {
#if QUILEX_HAVE_SHUFFLES
    if (way == Unescaping::Compress64) {
        return UnescapeWithCompress(data, size, out);
    }
    if (way == Unescaping::Shuffles8) {
        return UnescapeWithShuffles(data, size, out);
    }
#endif
    return Unescape<Unescaping::RunCopies>(data, size, out);
}

Unescaping FastestUnescaping() {
    for (const Unescaping way : {Unescaping::Compress64, Unescaping::Shuffles8}) {
        if (detail::CanUnescapeWith(way)) {
            return way;
        }
    }
    return Unescaping::RunCopies;
}

}  // namespace

namespace detail {

bool CanUnescapeWith(Unescaping way) {
    switch (way) {
        case Unescaping::RunCopies:
            return true;
#if QUILEX_HAVE_SHUFFLES
        case Unescaping::Shuffles8:
            return __builtin_cpu_supports("ssse3");
        case Unescaping::Compress64:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi2");
#endif
        default:
            return false;
    }
}

std::vector<uint8_t> RemoveEmulationByteWith(Unescaping way, const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    if (!data || size == 0) {
        return out;
    }
    out.resize(size + 16);  // the writer's slack
    out.resize(UnescapeWith(way, data, size, out.data()));
    return out;
}

}  // namespace detail

std::vector<uint8_t> RemoveEmulationByte(const uint8_t* data, size_t size) {
    return detail::RemoveEmulationByteWith(FastestUnescaping(), data, size);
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
