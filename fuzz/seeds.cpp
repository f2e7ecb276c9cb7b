// Writes seed inputs for the codec fuzz targets from real media files: for every H.264,
// HEVC and AAC stream the libavformat finds, a few packets together with the stream's
// extradata, laid out as fuzz/FuzzSupport.h describes.
//
//   fuzz_seeds OUTPUT_DIR FILE...   writes OUTPUT_DIR/{h264,hevc,aac}/<file>-<stream>-<n>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Host/FFmpeg/FFmpeg.h"

namespace {

constexpr int PACKETS_PER_STREAM = 4;
// The size goes into a two-byte field of the seed, so 65535 is the most it can state; longer
// extradata is cut to fit.
constexpr size_t MAX_EXTRADATA = 0xFFFF;
constexpr size_t MAX_PAYLOAD = 16384;

// The NAL length size an avcC or hvcC record announces; 4 for anything else.
size_t LengthSizeOf(AVCodecID codec, const uint8_t* extradata, size_t size) {
    // A first byte of 1 is the version that opens an avcC or hvcC record; Annex B extradata starts
    // with a zero byte and so falls back to 4.
    if (!extradata || size == 0 || extradata[0] != 1) {
        return 4;
    }
    // The low two bits of byte 4 store the length size minus one, so 0xFF gives 3 + 1 = 4. The
    // size test keeps the read inside the record.
    if (codec == AV_CODEC_ID_H264 && size > 4) {
        return (extradata[4] & 3) + 1u;
    }
    if (codec == AV_CODEC_ID_HEVC && size > 21) {
        return (extradata[21] & 3) + 1u;
    }
    return 4;
}

// The result doubles as the output subdirectory; null makes SeedsOf skip the stream.
const char* TargetOf(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_H264:
            return "h264";
        case AV_CODEC_ID_HEVC:
            return "hevc";
        case AV_CODEC_ID_AAC:
            return "aac";
        default:
            return nullptr;
    }
}

void WriteSeed(const std::filesystem::path& path, const AVCodecParameters& par,
               const AVPacket& packet) {
    // FFmpeg keeps this size as a signed int, so a negative value is raised to 0 before the cast
    // could turn it into a huge one.
    const size_t extradataSize =
        std::min(static_cast<size_t>(std::max(par.extradata_size, 0)), MAX_EXTRADATA);
    const size_t lengthSize = LengthSizeOf(par.codec_id, par.extradata, extradataSize);
    const bool lengthPrefixed = par.extradata && extradataSize > 0 && par.extradata[0] == 1;
    std::string bytes;
    // Bit 0 is the key flag, bits 1-2 the length size minus one, bit 3 the length-prefixed flag: a
    // key frame with 4-byte lengths and an avcC record gives 1 | 6 | 8 = 15.
    bytes.push_back(static_cast<char>(((packet.flags & AV_PKT_FLAG_KEY) ? 1 : 0) |
                                      ((lengthSize - 1) << 1) | (lengthPrefixed ? 8 : 0)));
    // High byte first: 300 bytes of extradata are written as 01 2C.
    bytes.push_back(static_cast<char>(extradataSize >> 8));
    bytes.push_back(static_cast<char>(extradataSize & 0xFF));
    bytes.append(reinterpret_cast<const char*>(par.extradata), extradataSize);
    bytes.append(reinterpret_cast<const char*>(packet.data),
                 std::min(static_cast<size_t>(packet.size), MAX_PAYLOAD));
    std::ofstream(path, std::ios::binary) << bytes;
}

void SeedsOf(const std::string& file, const std::filesystem::path& out) {
    AVFormatContext* ctx = nullptr;
    // On failure avformat_open_input frees the context itself, so nothing is left to close.
    if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) {
        return;
    }
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        std::map<int, int> written;
        AVPacket* packet = av_packet_alloc();
        const std::string name = std::filesystem::path(file).filename().string();
        // The cap of 500 counts packets of all streams, including those that yield no seed.
        for (int reads = 0; packet && reads < 500 && av_read_frame(ctx, packet) >= 0; ++reads) {
            const AVCodecParameters& par = *ctx->streams[packet->stream_index]->codecpar;
            const char* target = TargetOf(par.codec_id);
            // The map creates a missing entry as 0, so each stream starts its own count, which
            // also numbers its files.
            int& count = written[packet->stream_index];
            if (target && count < PACKETS_PER_STREAM) {
                std::filesystem::create_directories(out / target);
                WriteSeed(out / target /
                              (name + "-" + std::to_string(packet->stream_index) + "-" +
                               std::to_string(count)),
                          par, *packet);
                ++count;
            }
            // Every packet read holds a reference, so skipped ones must be released too before the
            // next read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&ctx);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR FILE...\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    // A file that cannot be opened is passed over and the rest still run.
    for (int i = 2; i < argc; ++i) {
        SeedsOf(argv[i], argv[1]);
    }
    return 0;
}
