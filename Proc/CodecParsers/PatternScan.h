#pragma once
// Finding the byte sequences of the NAL unit framing: 00 00 01 (start codes) and
// 00 00 03 x with x <= 03 (emulation prevention) in a buffer.
//
// The scan steps over 64 bytes at a time. A chunk is first tested for two adjacent 00
// bytes, which both sequences begin with and which real slices nearly never hold, so most
// chunks cost a handful of vector instructions. A chunk that passes gets a 64-bit mask of
// the positions at which a sequence begins, and its bits are walked one by one: a buffer
// crafted to be dense with sequences costs one mask per chunk and a few instructions per
// sequence, never a search per byte. With SSE2 (every x86-64) the tests are vector
// compares; other machines use the byte loops, which give the same masks.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

namespace Quilex::Proc::CodecParsers::detail {

constexpr size_t SCAN_CHUNK = 64;

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four 16-bit movemasks of one chunk as one 64-bit mask.
template <class Compare>
inline uint64_t ChunkMask(const uint8_t* p, Compare&& compare) {
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(compare(Load16(p + 16 * k))));
        mask |= uint64_t{bits} << (16 * k);
    }
    return mask;
}
#endif

// Bit i set where p[i] == value, for i = 0 .. 63.
inline uint64_t EqualMask(const uint8_t* p, uint8_t value) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    return ChunkMask(p, [&](__m128i bytes) { return _mm_cmpeq_epi8(bytes, wanted); });
#else
    uint64_t mask = 0;
    for (size_t i = 0; i < SCAN_CHUNK; ++i) {
        mask |= uint64_t{p[i] == value} << i;
    }
    return mask;
#endif
}

// Bit i set where p[i] <= 03, for i = 0 .. 63.
inline uint64_t AtMost3Mask(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i three = _mm_set1_epi8(3);
    const __m128i zero = _mm_setzero_si128();
    return ChunkMask(
        p, [&](__m128i bytes) { return _mm_cmpeq_epi8(_mm_subs_epu8(bytes, three), zero); });
#else
    uint64_t mask = 0;
    for (size_t i = 0; i < SCAN_CHUNK; ++i) {
        mask |= uint64_t{p[i] <= 3} << i;
    }
    return mask;
#endif
}

// Whether p[i] and p[i + 1] are both 00 for some i = 0 .. 63. Reads p .. p + 64.
inline bool HasZeroPair(const uint8_t* p) {
#if defined(__SSE2__)
    // max(p[i], p[i + 1]) is 0 exactly where a pair of zeros begins.
    __m128i least = _mm_max_epu8(Load16(p), Load16(p + 1));
    for (int k = 1; k < 4; ++k) {
        least = _mm_min_epu8(least, _mm_max_epu8(Load16(p + 16 * k), Load16(p + 16 * k + 1)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
#else
    unsigned found = 0;
    for (size_t i = 0; i < SCAN_CHUNK; ++i) {
        found |= (p[i] | p[i + 1]) == 0;
    }
    return found != 0;
#endif
}

// Bit i set where two zeros begin at p + i, for i = 0 .. 63. Reads p .. p + 64.
inline uint64_t ZeroPairMask(const uint8_t* p) {
    const uint64_t zeros = EqualMask(p, 0);
    return zeros & ((zeros >> 1) | (uint64_t{p[SCAN_CHUNK] == 0} << 63));
}

// Start codes: 00 00 01.
struct StartCodeSequence {
    static constexpr size_t LENGTH = 3;
    // Bit i set where a start code begins at p + i. Reads p .. p + 65.
    static uint64_t Mask(const uint8_t* p) { return ZeroPairMask(p) & EqualMask(p + 2, 0x01); }
    // Whether one begins at p, LENGTH bytes being left.
    static bool At(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0x01; }
};

// Emulation prevention: 00 00 03 followed by a byte of at most 03. A final 00 00 03, with
// no byte after it, is none.
struct EscapeSequence {
    static constexpr size_t LENGTH = 4;
    // Reads p .. p + 66.
    static uint64_t Mask(const uint8_t* p) {
        return ZeroPairMask(p) & EqualMask(p + 2, 0x03) & AtMost3Mask(p + 3);
    }
    static bool At(const uint8_t* p) {
        return p[0] == 0 && p[1] == 0 && p[2] == 0x03 && p[3] <= 0x03;
    }
};

// Calls `chunk(p, mask)` for every 64-byte step at p that holds a candidate (bit i of the
// mask: `Sequence` begins at p + i), then `found(offset)` for each sequence that begins in
// the bytes after the last step, in order.
template <class Sequence, class Chunk, class Found>
void ForEachSequenceChunk(const uint8_t* data, size_t size, Chunk&& chunk, Found&& found) {
    // A chunk's mask reads LENGTH - 1 bytes past it.
    constexpr size_t READ = SCAN_CHUNK + Sequence::LENGTH - 1;
    size_t p = 0;
    // After a step with a sequence the next is likely to hold one too (data dense with
    // them): its mask is made without the test first.
    bool hit = false;
    for (; size - p >= READ; p += SCAN_CHUNK) {
        if (!hit && !HasZeroPair(data + p)) {
            continue;
        }
        const uint64_t mask = Sequence::Mask(data + p);
        hit = mask != 0;
        if (hit) {
            chunk(p, mask);
        }
    }
    for (; size - p >= Sequence::LENGTH; ++p) {
        if (Sequence::At(data + p)) {
            found(p);
        }
    }
}

// Calls `found(offset)` for every offset in the data, in order, at which `Sequence`
// begins. Neither sequence can begin inside another (its third byte is no zero), so every
// candidate of a chunk is one.
template <class Sequence, class Found>
void ForEachSequence(const uint8_t* data, size_t size, Found&& found) {
    ForEachSequenceChunk<Sequence>(
        data, size,
        [&](size_t p, uint64_t mask) {
            for (; mask != 0; mask &= mask - 1) {
                found(p + static_cast<size_t>(__builtin_ctzll(mask)));
            }
        },
        found);
}

// How many times `Sequence` begins in the data: the scan of ForEachSequence with a count
// of each chunk's mask, so that it costs about what the test for candidates costs.
template <class Sequence>
size_t CountSequences(const uint8_t* data, size_t size) {
    size_t count = 0;
    ForEachSequenceChunk<Sequence>(
        data, size,
        [&](size_t, uint64_t mask) { count += static_cast<size_t>(__builtin_popcountll(mask)); },
        [&](size_t) { ++count; });
    return count;
}

}  // namespace Quilex::Proc::CodecParsers::detail
