// Reordering the streams of an open source together with everything the parser keeps per
// stream.
#include <map>
#include <vector>

#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// `table` in the new order; entries beyond its size stay absent (a table that did not
// reach a stream keeps not reaching it, padded with `fill` below the streams it covers).
template <class T>
void Permute(std::vector<T>& table, const std::vector<unsigned>& order, const T& fill) {
    if (table.empty()) {
        return;
    }
    std::vector<T> moved(std::max(table.size(), order.size()), fill);
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] < table.size()) {
            moved[i] = table[order[i]];
        }
    }
    for (size_t i = order.size(); i < table.size(); ++i) {
        moved[i] = table[i];
    }
    table = std::move(moved);
}

}  // namespace

void ParserFF::ReorderStreams(const std::vector<unsigned>& order) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || order.size() != ctx->nb_streams) {
        return;
    }
    std::vector<unsigned> newIndexOf(order.size());
    std::vector<AVStream*> streams(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newIndexOf[order[i]] = static_cast<unsigned>(i);
        streams[i] = ctx->streams[order[i]];
    }
    // libavformat keeps a stream's private state with the stream itself, and demuxers
    // stamp packets with the stream's index field: moving the pointers and renumbering
    // the fields is all the context needs.
    for (size_t i = 0; i < order.size(); ++i) {
        ctx->streams[i] = streams[i];
        ctx->streams[i]->index = static_cast<int>(i);
    }
    avformat_flush(ctx);
    // Like the demuxer's buffer, a packet held back for the next read and the last read
    // position name streams by their old indices.
    m_pendingPacket.reset();
    m_readPosition = {};

    Permute(m_streams, order, StreamState{});
    if (m_chapterStream >= 0 && static_cast<size_t>(m_chapterStream) < newIndexOf.size()) {
        m_chapterStream = static_cast<int32_t>(newIndexOf[m_chapterStream]);
    }
}

}  // namespace Quilex::Proc
