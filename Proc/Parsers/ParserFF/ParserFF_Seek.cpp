// Seeking. libavformat seeks well in some containers and poorly in others, so the
// strategy depends on the source: byte-proportional positioning for streams without a
// usable index (MPEG-TS, VOB/VRO, DAV), a time seek on all streams for QuickTime, a
// timestamp seek on one stream elsewhere, and widening retries for a seek to the start.
#include <algorithm>
#include <cstring>

#include <glog/logging.h>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// Seeks to the start may land a little after 0 in files whose first keyframe is late:
// allow up to 4.9 s of slack, widening by 0.1 s.
constexpr int64_t ZERO_SEEK_SLACK_STEP = 100000;
constexpr int64_t ZERO_SEEK_SLACK_MAX = 4900000;

}  // namespace

Index ParserFF::GetSeekStream() {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || ctx->nb_streams == 0) {
        return static_cast<Index>(-1);
    }
    int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && IsCover(static_cast<Index>(video))) {
        // A cover picture is never sought; a file with cover art seeks on its real video,
        // or on its audio when it has none.
        video = -1;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsCover(i)) {
                video = static_cast<int>(i);
                break;
            }
        }
    }
    if (video >= 0) {
        return static_cast<Index>(video);
    }
    for (AVMediaType type : {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
        const int best = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
        if (best >= 0) {
            return static_cast<Index>(best);
        }
    }
    return 0;
}

bool ParserFF::IsBinarySeek() const {
    return m_formatDAV || m_formatAliasPix || m_formatVOB || m_formatVRO;
}

bool ParserFF::BinarySeek(Index stream, avTime time) const {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return false;
    }
    const avTime duration = GetDuration();
    const int64_t size = static_cast<int64_t>(GetSize());
    int64_t position = 0;
    if (time != 0) {
        if (duration <= 0 || size < 0) {
            return false;  // no proportion to go by
        }
        position = av_rescale(size, time, duration);
    }
    return av_seek_frame(ctx, static_cast<int>(stream), position, AVSEEK_FLAG_BYTE) >= 0;
}

int ParserFF::RewindStream() const {
    const AVFormatContext* ctx = m_formatContext.get();
    // The QuickTime demuxer moves every track to the time of the sample it finds on the
    // sought one: seek on the track that starts earliest in time (an AAC priming packet
    // lies before the first picture). Other demuxers position the byte stream where the
    // sought stream's packet lies, and what other streams stored before it is skipped:
    // seek on the stream stored first.
    const bool byTime =
        std::strstr(ctx->iformat->long_name ? ctx->iformat->long_name : "", "QuickTime");
    int chosen = -1;
    const size_t streams = std::min<size_t>(ctx->nb_streams, m_streamStarts.size());
    for (size_t i = 0; i < streams; ++i) {
        const StreamStart& start = m_streamStarts[i];
        if (start.ts == AV_NOPTS_VALUE || IsCover(static_cast<Index>(i))) {
            continue;
        }
        if (chosen < 0) {
            chosen = static_cast<int>(i);
            continue;
        }
        const StreamStart& best = m_streamStarts[chosen];
        const bool earlier = byTime ? av_compare_ts(start.ts, ctx->streams[i]->time_base, best.ts,
                                                    ctx->streams[chosen]->time_base) < 0
                                    : start.pos >= 0 && (best.pos < 0 || start.pos < best.pos);
        if (earlier) {
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

bool ParserFF::RewindToEarliestStart() {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return false;
    }
    // Back to the first packets as the source was opened with, where they are known.
    const int first = RewindStream();
    if (first >= 0) {
        const int64_t ts = m_streamStarts[first].ts;
        if (avformat_seek_file(ctx, first, INT64_MIN, ts, ts, 0) >= 0) {
            return true;
        }
    }
    int earliest = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st->start_time == AV_NOPTS_VALUE || IsCover(i)) {
            continue;
        }
        if (earliest < 0 ||
            av_compare_ts(st->start_time, st->time_base, ctx->streams[earliest]->start_time,
                          ctx->streams[earliest]->time_base) < 0) {
            earliest = static_cast<int>(i);
        }
    }
    if (earliest < 0) {
        return false;
    }
    // Seeking on the stream that starts first, back to its start, lets the demuxer
    // position every other stream at or before it. A seek on the video stream instead
    // drops the audio that precedes the first picture (an MP4 edit list, a Matroska
    // cluster whose audio block comes before the keyframe).
    const int64_t start = ctx->streams[earliest]->start_time;
    return avformat_seek_file(ctx, earliest, INT64_MIN, start, start, 0) >= 0;
}

bool ParserFF::RewindToFirstByte() {
    AVFormatContext* ctx = m_formatContext.get();
    return ctx && !(ctx->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
           av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

bool ParserFF::SawOpeningPackets() const {
    return std::any_of(m_streamStarts.begin(), m_streamStarts.end(),
                       [](const StreamStart& s) { return s.pos >= 0 || s.ts != AV_NOPTS_VALUE; });
}

bool ParserFF::ReopenAtStart() {
    LOG(WARNING) << "Can't rewind to the start: opening the source again";
    try {
        Reopen(true);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Can't open the source again: " << Core::GetDescription(e);
        return false;
    }
    m_deliveredDts.assign(m_deliveredDts.size(), AV_NOPTS_VALUE);
    return true;
}

void ParserFF::RaiseSeekError(Index stream, const std::string& description,
                              const std::source_location& where) const {
    Core::Raise(Exception() << Core::TagFilename(m_path.utf8string()) << TagStreamIndex(stream),
                description, where);
}

void ParserFF::Seek(Index stream, avTime time) {
    AVFormatContext* ctx = m_formatContext.get();
    if (ctx && stream < ctx->nb_streams && IsCover(stream)) {
        return;  // cover art has no timeline
    }
    m_currentChapter.clear();

    if (m_repeatingAudioPts || m_formatDAV) {
        // Timestamps of these sources are made up while reading; they can only be
        // rebuilt from the start.
        m_lastPts.clear();
        time = 0;
        if (m_formatDAV) {
            // Restored DAV timestamps restart at zero with the stream.
            std::fill(m_firstPacketSeen.begin(), m_firstPacketSeen.end(), false);
        }
    } else if (!m_formatASF) {
        // Elsewhere m_lastPts only holds the repeat check's expectation for AVI audio:
        // the end of the previous packet. Across a jump there is no previous packet, and
        // a stale expectation (left by the open-time frame-rate reading) would take the
        // first packet after a rewind for a repeat and shift all audio late.
        m_lastPts.clear();
    }
    if (m_formatASF) {
        auto entry = m_lastPts.find(stream);
        if (entry != m_lastPts.end()) {
            if (stream < m_firstPacketSeen.size()) {
                m_firstPacketSeen[stream] = false;
            }
            m_lastPts.erase(entry);
            time = 0;
        }
    }

    VLOG(31) << "Seek[" << stream << "] to " << time << "\n";

    if (time < 0) {
        RaiseSeekError(stream, "Seek error: invalid seek time position");
    }
    if (stream >= m_streamCount || !ctx || stream >= ctx->nb_streams) {
        RaiseSeekError(stream, "Seek error: invalid seek stream index");
    }
    if (m_imageContainer) {
        if (time != 0) {
            RaiseSeekError(stream, "Seek error: seeking over image sources is not implemented");
        }
        av_seek_frame(ctx, static_cast<int>(stream), 0, AVSEEK_FLAG_BYTE);
    }

    const char* longName = ctx->iformat->long_name ? ctx->iformat->long_name : "";
    bool byteSeek = IsBinarySeek() || (std::strstr(longName, "MPEG-PS") && time == 0);
    if (m_formatMPEGTS) {
        byteSeek = true;
        if (stream != GetSeekStream()) {
            RaiseSeekError(stream, "Seek @ mpegts: skipping seek with provided index");
        }
    }

    // Every stream's untimed first packet after the seek stands at the seek time.
    const size_t tables = std::min<size_t>(ctx->nb_streams, m_seekPts.size());
    for (size_t i = 0; i < tables; ++i) {
        m_seekPts[i] = global_to_stream(time, ctx->streams[i]->time_base);
    }
    const AVStream* st = ctx->streams[stream];
    const int64_t target =
        stream < m_seekPts.size() ? m_seekPts[stream] : global_to_stream(time, st->time_base);
    // Forward seeks look for a keyframe at or after the target, backward ones at or
    // before it. libavformat keeps its current dts private, so "where we are" is the
    // last dts this parser delivered for the stream; unknown right after a seek.
    const int64_t delivered =
        stream < m_deliveredDts.size() ? m_deliveredDts[stream] : AV_NOPTS_VALUE;
    const bool ahead = delivered != AV_NOPTS_VALUE && delivered < target;
    m_deliveredDts.assign(m_deliveredDts.size(), AV_NOPTS_VALUE);

    if (m_formatSWF) {
        if (ahead) {
            return;
        }
        if (IsCompressedSWF()) {
            Reopen();
            return;
        }
        byteSeek = true;
        time = 0;
    }
    if (time == 0 && !m_openingPalettes.empty()) {
        // Palettes travel only where they change: from the start on, the opening ones
        // are in force, whatever was read last.
        for (size_t i = 0; i < m_palettes.size() && i < m_openingPalettes.size(); ++i) {
            m_palettes[i] = m_openingPalettes[i];
        }
    }
    if (time == 0 && st->codecpar->codec_id == AV_CODEC_ID_APNG &&
        stream < m_firstPacketSeen.size()) {
        m_firstPacketSeen[stream] = false;
    }

    m_rewoundToStart = time == 0;
    if (byteSeek && BinarySeek(stream, time)) {
        return;
    }
    if (time == 0 && RewindToEarliestStart()) {
        return;
    }
    if (std::strstr(longName, "QuickTime") &&
        avformat_seek_file(ctx, -1, INT64_MIN, time, INT64_MAX, 0) >= 0) {
        return;
    }

    const int64_t t = st->start_time != AV_NOPTS_VALUE ? target + st->start_time : target;
    const int streamIndex = static_cast<int>(stream);
    const int seeked = ahead ? avformat_seek_file(ctx, streamIndex, t, t, INT64_MAX, 0)
                             : avformat_seek_file(ctx, streamIndex, INT64_MIN, t, t, 0);
    if (seeked >= 0) {
        return;
    }

    if (time == 0) {
        // A source without any timestamps (a raw elementary stream) has no index that a
        // timestamp seek could use, but its start is byte 0.
        if (ctx->start_time == AV_NOPTS_VALUE && RewindToFirstByte()) {
            return;
        }
        for (int64_t slack = 0; slack <= ZERO_SEEK_SLACK_MAX; slack += ZERO_SEEK_SLACK_STEP) {
            if (avformat_seek_file(ctx, -1, INT64_MIN, 0, slack, AVSEEK_FLAG_ANY) >= 0) {
                return;
            }
        }
    }
    if (m_formatName == "mxf" && st->codecpar->codec_id == AV_CODEC_ID_DVVIDEO &&
        ctx->duration != AV_NOPTS_VALUE && BinarySeek(stream, time)) {
        return;
    }
    if (time == 0 && ReopenAtStart()) {
        return;
    }
    Core::Raise(
        ParserException() << Core::TagFilename(m_path.utf8string()) << TagStreamIndex(stream),
        "Seek error: can't seek to position provided");
}

int ParserFF::SeekToZero() {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return -1;
    }
    if (m_imageContainer && (m_formatDAV || m_formatAliasPix || m_formatVOB || m_formatVRO)) {
        return av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    }
    const bool compressedSWF = m_formatSWF && IsCompressedSWF();
    if (m_formatSWF && !compressedSWF) {
        return av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    }
    if (!compressedSWF) {
        // Seeking every stream to time 0 skips packets stored before it (priming audio,
        // pictures decoded ahead of the first one shown): go back to the first packets.
        if (!m_imageContainer && RewindToEarliestStart()) {
            return 0;
        }
        const int result = avformat_seek_file(ctx, -1, 0, 0, 0, 0);
        // A source without any timestamps (a raw elementary stream) cannot be sought by
        // time, and the failed search leaves the demuxer at its end; its start is byte 0.
        if (result < 0 && ctx->start_time == AV_NOPTS_VALUE && RewindToFirstByte()) {
            return 0;
        }
        if (result < 0 && ReopenAtStart()) {
            return 0;
        }
        return result;
    }
    Seek(0, 0);
    return 0;
}

}  // namespace Quilex::Proc
