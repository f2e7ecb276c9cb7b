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
#include "Proc/Parsers/ParserFF/FLVKeyframeIndex.h"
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
    // Only a described stream is sought: the demuxer may have created more while reading
    // (an SWF sound defined after what probing read), whose packets are never delivered.
    const unsigned described = std::min(m_streamCount, ctx->nb_streams);
    const auto firstDescribed = [&](AVMediaType type) {
        for (unsigned i = 0; i < described; ++i) {
            if (ctx->streams[i]->codecpar->codec_type == type && !IsCover(i)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const auto best = [&](AVMediaType type) {
        const int found = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
        // A cover picture is never sought; a file with cover art seeks on its real video,
        // or on its audio when it has none.
        if (found >= 0 && static_cast<unsigned>(found) < described &&
            !IsCover(static_cast<Index>(found))) {
            return found;
        }
        return found >= 0 ? firstDescribed(type) : -1;
    };
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
        const int stream = best(type);
        if (stream >= 0) {
            return static_cast<Index>(stream);
        }
    }
    return 0;
}

bool ParserFF::IsBinarySeek() const { return m_container.seeksByBytes; }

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
    const bool byTime = m_container.Is(ContainerKind::QuickTime);
    int chosen = -1;
    const size_t streams = std::min<size_t>(ctx->nb_streams, m_streams.size());
    for (size_t i = 0; i < streams; ++i) {
        const StreamStart& start = m_streams[i].start;
        if (start.ts == AV_NOPTS_VALUE || IsCover(static_cast<Index>(i))) {
            continue;
        }
        if (chosen < 0) {
            chosen = static_cast<int>(i);
            continue;
        }
        const StreamStart& best = m_streams[chosen].start;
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
    // FLV has no index of its own: a time seek reads on from the last keyframe libavformat
    // has seen to the first one after the target, which from the start is a whole group of
    // pictures. Every FLV packet starts a tag at its byte position, where the demuxer
    // resumes reading as from the start.
    if (first >= 0 && m_container.flvTags && m_streams[first].start.pos >= 0 &&
        av_seek_frame(ctx, -1, m_streams[first].start.pos, AVSEEK_FLAG_BYTE) >= 0) {
        return true;
    }
    if (first >= 0) {
        const int64_t ts = m_streams[first].start.ts;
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

void ParserFF::ForgetDeliveredTimes() {
    for (StreamState& state : m_streams) {
        state.reading.deliveredDts = AV_NOPTS_VALUE;
    }
}

void ParserFF::ForgetLastPts() {
    for (StreamState& state : m_streams) {
        state.reading.lastPts.reset();
    }
}

bool ParserFF::SawOpeningPackets() const {
    return std::any_of(m_streams.begin(), m_streams.end(), [](const StreamState& state) {
        return state.start.pos >= 0 || state.start.ts != AV_NOPTS_VALUE;
    });
}

bool ParserFF::ReopenAtStart() {
    LOG(WARNING) << "Can't rewind to the start: opening the source again";
    try {
        Reopen(true);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Can't open the source again: " << Core::GetDescription(e);
        return false;
    }
    ForgetDeliveredTimes();
    // What was taken from the context closed belongs to no source now.
    m_pendingPacket.reset();
    m_readPosition = {};
    return true;
}

void ParserFF::RaiseSeekError(Index stream, const std::string& description,
                              const std::source_location& where) const {
    Core::Raise(Exception() << Core::TagFilename(m_path.utf8string()) << TagStreamIndex(stream),
                description, where);
}

int64_t ParserFF::ToDemuxerTimestamp(Index stream, int64_t ts) const {
    const AVFormatContext* ctx = m_formatContext.get();
    // Packet reading moves a stream by its shift only where its start time is known.
    if (ts == AV_NOPTS_VALUE || !ctx || stream >= ctx->nb_streams ||
        ctx->streams[stream]->start_time == AV_NOPTS_VALUE || stream >= m_streams.size()) {
        return ts;
    }
    return ts + m_streams[stream].timeShift;
}

avTime ParserFF::ToDemuxerTime(avTime time) const {
    const AVFormatContext* ctx = m_formatContext.get();
    // The shift every stream gets is the container's start time (see CalcContainerShift).
    if (!ctx || ctx->start_time == AV_NOPTS_VALUE) {
        return time;
    }
    return av_sat_add64(time, ctx->start_time);
}

ParserFF::ReadingState ParserFF::SaveReadingState() const {
    ReadingState state;
    state.streams.reserve(m_streams.size());
    for (const StreamState& stream : m_streams) {
        state.streams.push_back(stream.reading);
    }
    state.position = m_readPosition;
    return state;
}

bool ParserFF::SkipThrough(const ReadPosition& position) {
    AVFormatContext* ctx = m_formatContext.get();
    FF::PacketPtr packet(av_packet_alloc());
    // A group of pictures of every stream lies between a keyframe and the packet, never
    // the whole file.
    constexpr int MAX_SKIPPED = 1 << 16;
    for (int read = 0; packet && read < MAX_SKIPPED; ++read) {
        if (ReadNextPacket(ctx, packet.get()) < 0) {
            return false;
        }
        if (packet->stream_index != position.stream) {
            continue;
        }
        // Frames of one laced block share their byte position: the timestamp tells them
        // apart.
        const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (ts == position.dts && (position.pos < 0 || packet->pos == position.pos)) {
            return true;
        }
        if (ts != AV_NOPTS_VALUE && position.dts != AV_NOPTS_VALUE && ts > position.dts) {
            m_pendingPacket = std::move(packet);  // the first packet the reader had not had
            return true;
        }
    }
    return false;
}

void ParserFF::RestoreReadingState(ReadingState state) {
    AVFormatContext* ctx = m_formatContext.get();
    const ReadPosition& position = state.position;
    m_pendingPacket.reset();
    bool placed = false;
    if (position.stream >= 0 && position.dts != AV_NOPTS_VALUE) {
        // Back to the keyframe before the last packet delivered, then on through it.
        const Index anchor = GetSeekStream();
        if (anchor < ctx->nb_streams) {
            const int64_t ts = av_rescale_q(position.dts, ctx->streams[position.stream]->time_base,
                                            ctx->streams[anchor]->time_base);
            placed = avformat_seek_file(ctx, static_cast<int>(anchor), INT64_MIN, ts, ts, 0) >= 0 &&
                     SkipThrough(position);
        }
    }
    if (!placed && m_lastSeek) {
        // Where the last good seek put the reader, and on through what was read since.
        SeekRequest last = *m_lastSeek;
        if (position.stream >= 0) {
            // The packets read since lie after wherever it landed; a keyframe at or
            // before its target is found without a look ahead.
            last.ahead = false;
        }
        m_pendingPacket.reset();
        placed = PositionDemuxer(last) && (position.stream < 0 || SkipThrough(position));
    }
    if (!placed) {
        LOG(WARNING) << "Seek: the read position before the failed seek cannot be restored";
    }
    // (A stream added since the state was saved starts over.)
    for (size_t i = 0; i < m_streams.size(); ++i) {
        m_streams[i].reading =
            i < state.streams.size() ? std::move(state.streams[i]) : StreamReading();
    }
    m_readPosition = position;
}

void ParserFF::CheckSeekArguments(Index stream, avTime time) {
    const AVFormatContext* ctx = m_formatContext.get();
    if (time < 0) {
        RaiseSeekError(stream, "Seek error: invalid seek time position");
    }
    if (stream >= m_streamCount || !ctx || stream >= ctx->nb_streams) {
        RaiseSeekError(stream, "Seek error: invalid seek stream index");
    }
    if (m_container.pictures && time != 0) {
        RaiseSeekError(stream, "Seek error: seeking over image sources is not implemented");
    }
    if (m_container.Is(ContainerKind::TransportStream) && stream != GetSeekStream()) {
        RaiseSeekError(stream, "Seek @ mpegts: skipping seek with provided index");
    }
}

void ParserFF::Seek(Index stream, avTime time) {
    if (m_extension) {
        m_extension->Seek(stream, time);
        return;
    }
    AVFormatContext* ctx = m_formatContext.get();
    if (ctx && stream < ctx->nb_streams && IsCover(stream)) {
        return;  // cover art has no timeline
    }
    // A seek that is refused changes nothing: not the timestamp repair, not the chapter
    // tracking, not where reading stands. (Sources whose timestamps are made up while
    // reading go back to their start on any seek, whatever the time asked.)
    const bool rewindsOnly = m_repeatingAudioPts || m_container.timestampsMadeUp;
    CheckSeekArguments(stream, rewindsOnly ? 0 : time);
    ReadingState before = SaveReadingState();
    for (StreamState& state : m_streams) {
        state.reading.currentChapter = 0;
    }

    if (rewindsOnly) {
        // Timestamps of these sources are made up while reading; they can only be
        // rebuilt from the start.
        ForgetLastPts();
        time = 0;
        if (m_container.timestampsMadeUp) {
            // Restored DAV timestamps restart at zero with the stream.
            for (StreamState& state : m_streams) {
                state.reading.firstPacketSeen = false;
            }
        }
    } else if (!m_container.Is(ContainerKind::ASF)) {
        // Elsewhere the last pts only holds the repeat check's expectation for AVI audio:
        // the end of the previous packet. Across a jump there is no previous packet, and
        // a stale expectation (left by the open-time frame-rate reading) would take the
        // first packet after a rewind for a repeat and shift all audio late.
        ForgetLastPts();
    }
    if (m_container.Is(ContainerKind::ASF)) {
        StreamState* state = StateOf(stream);
        if (state && state->reading.lastPts) {
            state->reading.firstPacketSeen = false;
            state->reading.lastPts.reset();
            time = 0;
        }
    }

    VLOG(31) << "Seek[" << stream << "] to " << time << "\n";

    if (m_container.pictures) {
        av_seek_frame(ctx, static_cast<int>(stream), 0, AVSEEK_FLAG_BYTE);
    }

    bool byteSeek = IsBinarySeek() || (m_container.Is(ContainerKind::ProgramStream) && time == 0);
    if (m_container.Is(ContainerKind::TransportStream)) {
        byteSeek = true;
    }

    // Every stream's untimed first packet after the seek stands at the seek time.
    const size_t tables = std::min<size_t>(ctx->nb_streams, m_streams.size());
    for (size_t i = 0; i < tables; ++i) {
        m_streams[i].reading.seekPts = global_to_stream(time, ctx->streams[i]->time_base);
    }
    const AVStream* st = ctx->streams[stream];
    const int64_t target = global_to_stream(time, st->time_base);
    // Forward seeks look for a keyframe at or after the target, backward ones at or
    // before it. libavformat keeps its current dts private, so "where we are" is the
    // last dts this parser delivered for the stream; unknown right after a seek.
    const int64_t delivered =
        StateOf(stream) ? StateOf(stream)->reading.deliveredDts : AV_NOPTS_VALUE;
    const bool ahead = delivered != AV_NOPTS_VALUE && delivered < target;
    ForgetDeliveredTimes();

    if (m_container.Is(ContainerKind::ShockwaveFlash) && ahead) {
        return;  // SWF plays on to any later time
    }
    m_readPosition = {};
    m_pendingPacket.reset();
    if (m_container.Is(ContainerKind::ShockwaveFlash)) {
        if (IsSWFRewoundByReopening()) {
            Reopen(true);
            return;
        }
        byteSeek = true;
        time = 0;
    }
    if (time == 0 && m_openingPalettesNoted) {
        // Palettes travel only where they change: from the start on, the opening ones
        // are in force, whatever was read last.
        for (StreamState& state : m_streams) {
            state.reading.palette = state.openingPalette;
        }
    }
    if (time == 0 && st->codecpar->codec_id == AV_CODEC_ID_APNG && StateOf(stream)) {
        StateOf(stream)->reading.firstPacketSeen = false;
    }

    m_rewoundToStart = time == 0;
    const SeekRequest request{stream, time, target, ahead, byteSeek};
    if (PositionDemuxer(request)) {
        m_lastSeek = request;
        return;
    }
    // A failed seek must not cost the caller the rest of the file: the demuxer may have
    // searched up to the end.
    RestoreReadingState(std::move(before));
    Core::Raise(
        ParserException() << Core::TagFilename(m_path.utf8string()) << TagStreamIndex(stream),
        "Seek error: can't seek to position provided");
}

bool ParserFF::PositionDemuxer(const SeekRequest& request) {
    AVFormatContext* ctx = m_formatContext.get();
    const Index stream = request.stream;
    const avTime time = request.time;
    const AVStream* st = ctx->streams[stream];
    if (request.byteSeek && BinarySeek(stream, time)) {
        return true;
    }
    if (time == 0 && RewindToEarliestStart()) {
        return true;
    }
    // The QuickTime demuxer seeks every track to the time found on one: a time seek on
    // the container's own timeline, which starts where the delivered one has its 0.
    if (m_container.Is(ContainerKind::QuickTime) &&
        avformat_seek_file(ctx, -1, INT64_MIN, ToDemuxerTime(time), INT64_MAX, 0) >= 0) {
        return true;
    }
    if (SeekStreamTimestamp(request)) {
        return true;
    }
    if (time == 0) {
        // A source without any timestamps (a raw elementary stream) has no index that a
        // timestamp seek could use, but its start is byte 0.
        if (ctx->start_time == AV_NOPTS_VALUE && RewindToFirstByte()) {
            return true;
        }
        const avTime start = ToDemuxerTime(0);
        for (int64_t slack = 0; slack <= ZERO_SEEK_SLACK_MAX; slack += ZERO_SEEK_SLACK_STEP) {
            if (avformat_seek_file(ctx, -1, INT64_MIN, start, start + slack, AVSEEK_FLAG_ANY) >=
                0) {
                return true;
            }
        }
    }
    if (m_container.Is(ContainerKind::MXF) && st->codecpar->codec_id == AV_CODEC_ID_DVVIDEO &&
        ctx->duration != AV_NOPTS_VALUE && BinarySeek(stream, time)) {
        return true;
    }
    return time == 0 && ReopenAtStart();
}

bool ParserFF::SeekStreamTimestamp(const SeekRequest& request) {
    AVFormatContext* ctx = m_formatContext.get();
    const int stream = static_cast<int>(request.stream);
    // Reading removes the same shift from every packet of the stream that is added here,
    // so a stream that starts after the others is sought on their common timeline.
    const int64_t t = ToDemuxerTimestamp(request.stream, request.target);
    if (request.ahead && avformat_seek_file(ctx, stream, t, t, INT64_MAX, 0) >= 0) {
        // Some demuxers report success for a search that ran into the end of the file
        // (FLV): only a packet to read shows that a keyframe was found.
        m_pendingPacket.reset(av_packet_alloc());
        if (m_pendingPacket && ReadNextPacket(ctx, m_pendingPacket.get()) >= 0) {
            return true;
        }
        m_pendingPacket.reset();
    }
    // Behind the reader, or ahead with no keyframe after the target (the last group of
    // pictures): the keyframe at or before it. Before the stream's first keyframe (a
    // video that starts after the audio) there is none: its first one, then.
    return avformat_seek_file(ctx, stream, INT64_MIN, t, t, 0) >= 0 ||
           (!request.ahead && avformat_seek_file(ctx, stream, t, t, INT64_MAX, 0) >= 0);
}

int ParserFF::SeekToZero() {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return -1;
    }
    m_pendingPacket.reset();
    // A parser built over this one knows where its source starts (a DVD title: its first
    // pack); a timestamp search over a title whose cells restart their clocks would read
    // most of it.
    if (m_extension) {
        m_extension->Seek(GetSeekStream(), 0);
        return 0;
    }
    if (m_container.pictures && m_container.seeksByBytes) {
        return av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    }
    const bool reopenedSWF = IsSWFRewoundByReopening();
    if (m_container.Is(ContainerKind::ShockwaveFlash) && !reopenedSWF) {
        return av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    }
    if (!reopenedSWF) {
        // Seeking every stream to time 0 skips packets stored before it (priming audio,
        // pictures decoded ahead of the first one shown): go back to the first packets.
        if (!m_container.pictures && RewindToEarliestStart()) {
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
