// Packet allocation, copying and reading.
#include <cstring>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex {

int ReadNextPacket(AVFormatContext* ctx, AVPacket* pkt) {
    if (!ctx || !pkt) {
        return AVERROR(EINVAL);
    }
    // A packet still holding an earlier payload would leak it: av_read_frame overwrites.
    av_packet_unref(pkt);
    return av_read_frame(ctx, pkt);
}

AVPacket* CopyPacket(const AVPacket* pkt) {
    if (!pkt) {
        return nullptr;
    }
    FF::PacketPtr copy(av_packet_alloc());
    // av_packet_ref shares a reference-counted payload and copies props and side data;
    // only a payload without a buffer reference (never the case for demuxed packets)
    // is duplicated.
    if (!copy || av_packet_ref(copy.get(), pkt) < 0) {
        return nullptr;
    }
    return copy.release();
}

AVPacket* CreatePacket(int size) {
    if (size < 0) {
        return nullptr;
    }
    FF::PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        return nullptr;
    }
    if (size > 0) {
        // av_new_packet zeroes only the padding; callers fill the payload piecewise.
        if (av_new_packet(pkt.get(), size) < 0) {
            return nullptr;
        }
        std::memset(pkt->data, 0, static_cast<size_t>(size));
    }
    return pkt.release();
}

void ReleasePacket(AVPacket** pkt) {
    if (pkt) {
        av_packet_free(pkt);
    }
}

std::string PacketToString(const AVPacket* pkt) {
    if (!pkt) {
        return "packet: null";
    }
    const auto ts = [](int64_t v) {
        return v == AV_NOPTS_VALUE ? std::string("nopts") : std::to_string(v);
    };
    std::string text =
        "packet: stream=" + std::to_string(pkt->stream_index) + " pts=" + ts(pkt->pts) +
        " dts=" + ts(pkt->dts) + " duration=" + std::to_string(pkt->duration) +
        " size=" + std::to_string(pkt->size) + " pos=" + std::to_string(pkt->pos) + " flags=";
    text += (pkt->flags & AV_PKT_FLAG_KEY) ? 'K' : '_';
    text += (pkt->flags & AV_PKT_FLAG_CORRUPT) ? 'C' : '_';
    text += (pkt->flags & AV_PKT_FLAG_DISCARD) ? 'D' : '_';
    if (pkt->side_data_elems > 0) {
        text += " side_data=" + std::to_string(pkt->side_data_elems);
    }
    return text;
}

}  // namespace Quilex
