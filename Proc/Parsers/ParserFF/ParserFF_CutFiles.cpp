// Files cut short (a download broken off, a copy that stopped): their headers and indexes
// were written for the whole file, and each stream lasts only as far as its data inside it.
#include <glog/logging.h>

#include <algorithm>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/MatroskaSegment.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

void ParserFF::LimitDurationsToTheSamplesInTheFile() {
    AVFormatContext* ctx = m_formatContext.get();
    const int64_t size = static_cast<int64_t>(GetSize());
    if (size > 0 && m_container.Is(ContainerKind::Matroska)) {
        LimitMatroskaDurationToItsContent(size);
        return;
    }
    // The QuickTime demuxer indexes every sample from the sample tables of the header,
    // wherever the samples lie.
    if (size <= 0 || !m_container.Is(ContainerKind::QuickTime)) {
        return;
    }
    bool cut = false;
    avTime longest = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        const int count = avformat_index_get_entries_count(st);
        const AVIndexEntry* last = count > 0 ? avformat_index_get_entry(st, count - 1) : nullptr;
        if (last && last->pos + last->size > size) {
            // The stream ends where its first sample past the end of the file would start.
            int inside = count - 1;
            while (inside >= 0 && avformat_index_get_entry(st, inside)->pos +
                                          avformat_index_get_entry(st, inside)->size >
                                      size) {
                --inside;
            }
            st->duration = inside < 0 ? AV_NOPTS_VALUE
                                      : avformat_index_get_entry(st, inside + 1)->timestamp -
                                            avformat_index_get_entry(st, 0)->timestamp;
            cut = true;
        }
        if (st->duration != AV_NOPTS_VALUE && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            longest = std::max(longest, av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
        }
    }
    if (cut && (ctx->duration == AV_NOPTS_VALUE || longest < ctx->duration)) {
        LOG(WARNING) << "The file ends before the samples its header describes: durations are "
                        "those of the samples inside it";
        ctx->duration = longest;
    }
}

void ParserFF::LimitMatroskaDurationToItsContent(int64_t size) {
    AVFormatContext* ctx = m_formatContext.get();
    const int stream = av_find_default_stream_index(ctx);
    if (stream < 0 || !ctx->pb || ctx->start_time == AV_NOPTS_VALUE) {
        return;
    }
    // The cues, where they come before the clusters, name the cluster that holds each
    // keyframe: in a file cut short the last of them lie past its end, and the content
    // ends within the last cluster the file still starts. Without such cues, the size of
    // the Segment tells that the file is cut, and the content end is found from the
    // clusters before it.
    AVStream* st = ctx->streams[stream];
    const int count = avformat_index_get_entries_count(st);
    int inside = count - 1;
    while (inside >= 0 && avformat_index_get_entry(st, inside)->pos >= size) {
        --inside;
    }
    const bool cuesPastTheEnd = inside < count - 1;
    if (!cuesPastTheEnd) {
        const int64_t resume = avio_tell(ctx->pb);
        const int64_t segmentEnd = MatroskaSegmentEnd(ctx->pb);
        avio_seek(ctx->pb, resume, SEEK_SET);
        if (segmentEnd <= size) {
            return;  // whole, or of unknown size (written live)
        }
    }
    avTime end = AV_NOPTS_VALUE;
    // Without cues the demuxer reads its way to the end: the open budget bounds that.
    WithReadsStoppedByBudget(
        m_formatContext, [this] { return OpenBudgetSpent(); },
        [&] {
            if (!cuesPastTheEnd) {
                end = MeasureContentEnd();
            } else if (av_seek_frame(
                           ctx, stream,
                           inside < 0 ? 0 : avformat_index_get_entry(st, inside)->timestamp,
                           AVSEEK_FLAG_BACKWARD) >= 0) {
                end = ReadToTheContentEnd();
            }
        });
    if (end == AV_NOPTS_VALUE || end <= ctx->start_time) {
        return;
    }
    const avTime held = end - ctx->start_time;
    if (ctx->duration != AV_NOPTS_VALUE && held >= ctx->duration) {
        return;
    }
    LOG(WARNING) << "The file ends before the clusters its header describes: the duration is "
                    "that of the content inside it";
    ctx->duration = held;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* each = ctx->streams[i];
        const int64_t inStream = av_rescale_q(held, AV_TIME_BASE_Q, each->time_base);
        if (each->duration != AV_NOPTS_VALUE && each->duration > inStream) {
            each->duration = inStream;
        }
    }
}

bool ParserFF::IsCutShortOfItsDuration(int64_t size, avTime duration) const {
    const AVFormatContext* ctx = m_formatContext.get();
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st || !st->codecpar || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;  // a cover picture takes bytes, not time
        }
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || audio) {
            return false;  // one audio stream only: its bitrate is the file's
        }
        audio = st;
    }
    if (!audio || size <= 0 || audio->codecpar->bit_rate <= 0 || duration <= 0 ||
        duration >= UNKNOWN_DURATION) {
        return false;
    }
    const avTime held = av_rescale(size, 8000000, audio->codecpar->bit_rate);
    return held < duration - std::max<avTime>(1000000, duration / 10);
}

}  // namespace Quilex::Proc
