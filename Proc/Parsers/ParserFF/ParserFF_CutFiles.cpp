// Files cut short (a download broken off, a copy that stopped): their headers and indexes
// were written for the whole file, and each stream lasts only as far as its data inside it.
#include <glog/logging.h>

#include <algorithm>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/MatroskaSegment.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// How much of the end of a file is read to find where its packets end: a few seconds of
// video at a high bitrate, minutes of audio.
constexpr int64_t END_LOOK_BYTES = 2 << 20;
// The packets read there at most (2 MB of the smallest packets there are).
constexpr int MAX_END_LOOK_PACKETS = 50000;
// How far (microseconds) the packets may end from the declared duration before it is
// doubted: the larger of this, a share of the declared duration and two packets.
constexpr avTime MIN_END_MISMATCH = 100000;
constexpr avTime END_MISMATCH_SHARE = 50;  // 2 %

}  // namespace

void ParserFF::LimitDurationsToTheSamplesInTheFile() {
    AVFormatContext* ctx = m_formatContext.get();
    const int64_t size = static_cast<int64_t>(GetSize());
    FitDurationToTheLastPackets(size);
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

StreamEnds ParserFF::ReadStreamEndsFrom(int64_t from, bool pastTheFirstPacket) {
    AVFormatContext* ctx = m_formatContext.get();
    StreamEnds found;
    found.ends.assign(ctx->nb_streams, AV_NOPTS_VALUE);
    if (av_seek_frame(ctx, -1, from, AVSEEK_FLAG_BYTE) < 0) {
        return {};
    }
    FF::PacketPtr packet(av_packet_alloc());
    bool first = true;
    for (int read = 0; packet && read < MAX_END_LOOK_PACKETS; ++read) {
        const int result = ReadNextPacket(ctx, packet.get());
        if (result == AVERROR_EOF || (result < 0 && avio_feof(ctx->pb))) {
            // A read broken off by the budget ends nothing.
            return OpenBudgetSpent() ? StreamEnds() : found;
        }
        if (result < 0) {
            return {};
        }
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index >= found.ends.size() || packet->pts == AV_NOPTS_VALUE) {
            continue;
        }
        const AVStream* st = ctx->streams[index];
        // A demuxer that counts its packets' times from where it started reading gives
        // the first packet after a jump into the middle the time of the start: those
        // times tell nothing of the end.
        if (first && pastTheFirstPacket && st->start_time != AV_NOPTS_VALUE &&
            packet->pts <= st->start_time) {
            return {};
        }
        first = false;
        const int64_t duration = std::max<int64_t>(packet->duration, 0);
        found.ends[index] = std::max(found.ends[index], av_sat_add64(packet->pts, duration));
        found.longestPacket =
            std::max(found.longestPacket, stream_to_global(duration, st->time_base));
    }
    return {};
}

void ParserFF::FitDurationToTheLastPackets(int64_t size) {
    AVFormatContext* ctx = m_formatContext.get();
    // A duration the container declares, or libavformat estimates from the bitrate, is in
    // question; libavformat measures MPEG program and transport streams from their last
    // timestamps itself.
    if (size <= 0 || !ctx->pb || !(ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
        (ctx->iformat->flags & (AVFMT_NO_BYTE_SEEK | AVFMT_NOTIMESTAMPS)) ||
        ctx->duration_estimation_method == AVFMT_DURATION_FROM_PTS ||
        ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0 ||
        ctx->start_time == AV_NOPTS_VALUE || !m_container.durationCheckedAtTheEnd) {
        return;
    }
    // From no earlier than the first packet: read again, the headers before it would be
    // taken for damaged packets, or (FLV metadata) declare the duration once more.
    int64_t firstPacket = INT64_MAX;
    for (const StreamState& state : m_streams) {
        if (state.start.pos >= 0) {
            firstPacket = std::min(firstPacket, state.start.pos);
        }
    }
    if (firstPacket == INT64_MAX) {
        firstPacket = 0;
    }
    const int64_t from = std::max(size - END_LOOK_BYTES, firstPacket);
    const int64_t resume = avio_tell(ctx->pb);
    const avTime declared = ctx->duration;
    std::vector<int64_t> streamDurations;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        streamDurations.push_back(ctx->streams[i]->duration);
    }
    StreamEnds found;
    WithReadsStoppedByBudget(
        m_formatContext, [this] { return OpenBudgetSpent(); },
        [&] { found = ReadStreamEndsFrom(std::max<int64_t>(0, from), from > firstPacket); });
    avio_seek(ctx->pb, resume, SEEK_SET);
    // Reading tells where the packets end, and changes nothing else.
    ctx->duration = declared;
    for (unsigned i = 0; i < ctx->nb_streams && i < streamDurations.size(); ++i) {
        ctx->streams[i]->duration = streamDurations[i];
    }
    avTime end = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < found.ends.size(); ++i) {
        const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        if (found.ends[i] != AV_NOPTS_VALUE && !IsCover(i) &&
            (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
            end = std::max(end, stream_to_global(found.ends[i], ctx->streams[i]->time_base));
        }
    }
    const avTime declaredEnd = av_sat_add64(ctx->start_time, ctx->duration);
    VLOG(21) << "The packets at the end of the file end at " << end
             << " us, the declared duration at " << declaredEnd << " us";
    if (end == AV_NOPTS_VALUE || end <= ctx->start_time) {
        return;
    }
    // Whole files end where they declare to within a frame or two (the last frame's
    // duration counted or not, audio priming, rounding to the header's time scale).
    const avTime tolerance =
        std::max({MIN_END_MISMATCH, ctx->duration / END_MISMATCH_SHARE, 2 * found.longestPacket});
    const avTime distance = end > declaredEnd ? end - declaredEnd : declaredEnd - end;
    if (distance <= tolerance) {
        return;
    }
    LOG(WARNING) << "The packets end at " << end << " us, the declared duration at " << declaredEnd
                 << " us: the duration is where the packets end";
    const avTime held = end - ctx->start_time;
    ctx->duration = held;
    for (unsigned i = 0; i < found.ends.size(); ++i) {
        AVStream* st = ctx->streams[i];
        if (IsCover(i)) {
            continue;
        }
        if (found.ends[i] != AV_NOPTS_VALUE && st->start_time != AV_NOPTS_VALUE &&
            found.ends[i] > st->start_time) {
            st->duration = found.ends[i] - st->start_time;
            continue;
        }
        // A stream without packets near the end lasts no longer than the file.
        const int64_t inStream = av_rescale_q(held, AV_TIME_BASE_Q, st->time_base);
        if (st->duration != AV_NOPTS_VALUE && st->duration > inStream) {
            st->duration = inStream;
        }
    }
}

}  // namespace Quilex::Proc
