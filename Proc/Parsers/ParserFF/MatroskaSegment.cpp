/*
 * Checks the EBML header at the start of the source, steps over its body by its declared size and
 * expects the Segment element right behind it. Both sizes go through one variable-length number
 * reader. Anything unexpected within the first 256 bytes gives -1.
 */
#include "Proc/Parsers/ParserFF/MatroskaSegment.h"

#include <cstddef>
#include <cstring>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

namespace {

// An EBML variable-size number at `at`: its value, with `length` set to its size in
// bytes; -1 for an invalid one or for "unknown", all value bits set.
int64_t ReadEBMLNumber(const uint8_t* data, size_t size, size_t at, size_t& length) {
    if (at >= size || data[at] == 0) {
        return -1;
    }
    // The leading zero bits tell the length: 0x40 has one, so the number takes 2 bytes, and the
    // mask 0x3F then drops the marker bit.
    length = static_cast<size_t>(__builtin_clz(data[at]) - 23);  // leading zeros + 1
    if (at + length > size) {
        return -1;
    }
    uint64_t value = data[at] & (0xFFu >> length);
    bool allOnes = value == (0xFFu >> length);
    for (size_t i = 1; i < length; ++i) {
        value = (value << 8) | data[at + i];
        allOnes = allOnes && data[at + i] == 0xFF;
    }
    return allOnes ? -1 : static_cast<int64_t>(value);
}

}  // namespace

int64_t MatroskaSegmentEnd(AVIOContext* pb) {
    constexpr uint8_t EBML_ID[] = {0x1A, 0x45, 0xDF, 0xA3};
    constexpr uint8_t SEGMENT_ID[] = {0x18, 0x53, 0x80, 0x67};
    uint8_t head[256];
    if (avio_seek(pb, 0, SEEK_SET) != 0) {
        return -1;
    }
    const int got = avio_read(pb, head, sizeof head);
    if (got < 12 || std::memcmp(head, EBML_ID, 4) != 0) {
        return -1;
    }
    const size_t size = static_cast<size_t>(got);
    size_t length = 0;
    const int64_t headerSize = ReadEBMLNumber(head, size, 4, length);
    // Bounding the header size first keeps the sum below from wrapping.
    if (headerSize < 0 || static_cast<uint64_t>(headerSize) > size) {
        return -1;
    }
    const size_t segment = 4 + length + static_cast<size_t>(headerSize);
    if (segment + 4 > size || std::memcmp(head + segment, SEGMENT_ID, 4) != 0) {
        return -1;
    }
    // Overwrites `length`, which `segment` has already used. A Segment at 40 with an 8-byte size
    // field has its content start at 52.
    const int64_t segmentSize = ReadEBMLNumber(head, size, segment + 4, length);
    return segmentSize < 0 ? -1 : av_sat_add64(segment + 4 + length, segmentSize);
}

}  // namespace Quilex::Proc
