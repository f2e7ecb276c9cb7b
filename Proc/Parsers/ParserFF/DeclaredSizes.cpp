/*
 * Hops from chunk to chunk, reading just the eight bytes of length and type, so a false length is
 * found without allocating for it.
 */
#include "Proc/Parsers/ParserFF/DeclaredSizes.h"

#include <cstring>

namespace Quilex::Proc {

namespace {

constexpr int64_t SIGNATURE_BYTES = 8;
constexpr int64_t CHUNK_OVERHEAD = 12;  // length, type and CRC words
constexpr int MAX_WALKED_CHUNKS = 4096;

}  // namespace

bool ApngHeaderChunksFit(AVIOContext* io) {
    const int64_t size = avio_size(io);
    if (size < 0) {
        return true;
    }
    bool fits = true;
    int64_t position = SIGNATURE_BYTES;
    for (int walked = 0; walked < MAX_WALKED_CHUNKS && position + 8 <= size; ++walked) {
        unsigned char header[8];
        if (avio_seek(io, position, SEEK_SET) < 0 || avio_read(io, header, 8) != 8) {
            break;  // the demuxer meets the same end
        }
        const int64_t length = AV_RB32(header);
        // Near the end the right side can be negative, so even an empty chunk fails: with 10 bytes
        // left, 0 is greater than -2.
        if (length > size - position - CHUNK_OVERHEAD) {
            fits = false;
            break;
        }
        if (std::memcmp(header + 4, "fcTL", 4) == 0) {
            break;  // the demuxer gathers nothing past it
        }
        // A 13-byte first chunk moves the position from 8 to 33.
        position += CHUNK_OVERHEAD + length;
    }
    avio_seek(io, 0, SEEK_SET);
    return fits;
}

}  // namespace Quilex::Proc
