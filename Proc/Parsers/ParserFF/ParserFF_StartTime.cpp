// Start-time alignment: from the first packet of every stream, how far its timestamps
// move so that playback starts at zero, and the extradata that only the first packets
// carry.
#include <algorithm>
#include <cstring>

#include <glog/logging.h>

#include "Host/Core/Blob.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Compat.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/AACCodecParser.h"
#include "Proc/Parsers/ParserFF/FLVKeyframeIndex.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// Enough to meet every stream of an interleaved file; streams that stay silent longer
// keep no first packet.
constexpr int MAX_FIRST_PACKETS = 50;

// How far before the end of the content the packets that show where it ends are read:
// enough for a frame of every stream, however they are interleaved.
constexpr avTime CONTENT_END_LOOK_BACK = 1000000;
// A seek that lands far from the end of the file (a source with no keyframe near it)
// reads this many packets at most before giving up the measurement.
constexpr int MAX_CONTENT_END_PACKETS = 20000;

// MPEG video user data (ISO/IEC 13818-2 6.2.2.2.2). Some encoders write it only into the
// first picture; the stream description passes it on as extradata.
constexpr uint8_t USER_DATA_START_CODE[] = {0x00, 0x00, 0x01, 0xB2};
constexpr uint8_t START_CODE_PREFIX[] = {0x00, 0x00, 0x01};

void ReleaseOwnedPacket(AVPacket* packet) { ReleasePacket(&packet); }

bool IsPaletted(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           stream->codecpar->format == AV_PIX_FMT_PAL8;
}

// The user data of an MPEG video packet, from its start code up to the next start code
// or the end of the packet; null when there is none.
SP<const IBlob> ExtractMPEGUserData(const AVPacket& packet) {
    if (!packet.data || packet.size < 4) {
        return nullptr;
    }
    const uint8_t* begin = packet.data;
    const uint8_t* end = packet.data + packet.size;
    const uint8_t* start =
        std::search(begin, end, std::begin(USER_DATA_START_CODE), std::end(USER_DATA_START_CODE));
    if (start == end) {
        return nullptr;
    }
    const uint8_t* stop = std::search(start + sizeof(USER_DATA_START_CODE), end,
                                      std::begin(START_CODE_PREFIX), std::end(START_CODE_PREFIX));
    return BlobFF::Create(start, static_cast<size_t>(stop - start));
}

}  // namespace

void ParserFF::NoteOpeningPackets() {
    AVFormatContext* ctx = m_formatContext.get();
    for (StreamState& state : m_streams) {
        state.start = {};
    }
    if (!ctx) {
        return;
    }
    const size_t streams = std::min<size_t>(ctx->nb_streams, m_streamCount);
    EnsureStreamTables(static_cast<unsigned>(streams));
    std::vector<bool> waiting(streams, true);
    const auto someWaiting = [&waiting] {
        return std::find(waiting.begin(), waiting.end(), true) != waiting.end();
    };
    // Stream probing has read the first packets of the source and keeps them buffered:
    // this is the one moment at which they can be read without a seek. They tell where
    // every stream really starts (a seek to time 0 may land after an audio priming
    // packet or after packets stored ahead of the first keyframe), and demuxers attach a
    // palette only to the first packet they deliver and where it changes, which the
    // rewind that follows would lose for good. Seeks to the start bring the palettes back.
    FF::PacketPtr packet(av_packet_alloc());
    for (int read = 0; packet && read < MAX_FIRST_PACKETS && someWaiting() && !OpenBudgetSpent();
         ++read) {
        if (ReadNextPacket(ctx, packet.get()) < 0) {
            break;
        }
        const auto stream = static_cast<size_t>(packet->stream_index);
        if (packet->stream_index < 0 || stream >= waiting.size() || !waiting[stream]) {
            continue;
        }
        waiting[stream] = false;
        m_streams[stream].start = {packet->pos,
                                   packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts};
        size_t size = 0;
        const uint8_t* palette = av_packet_get_side_data(packet.get(), AV_PKT_DATA_PALETTE, &size);
        if (IsPaletted(ctx->streams[stream]) && palette && size > 0) {
            m_streams[stream].reading.palette.assign(palette, palette + size);
        }
    }
    if (std::any_of(ctx->streams, ctx->streams + streams, IsPaletted)) {
        m_openingPalettesNoted = true;
        for (StreamState& state : m_streams) {
            state.openingPalette = state.reading.palette;
        }
    }
}

bool ParserFF::AnyFirstPacketMissing() const {
    const size_t described = std::min<size_t>(m_streamCount, m_streams.size());
    return std::any_of(m_streams.begin(),
                       m_streams.begin() + static_cast<std::ptrdiff_t>(described),
                       [](const StreamState& state) { return !state.reading.firstPacketSeen; });
}

ParserFF::FirstPackets ParserFF::GetFirstPackets() {
    FirstPackets packets;
    if (OpenBudgetSpent()) {
        return packets;  // the streams' starts stay those the opening packets showed
    }
    if (SeekToZero() < 0) {
        VLOG(21) << "Can't seek to 0 while getting first packets!";
    }
    ReadFirstPackets(packets);
    // Past the open budget the source is not opened again just to read them.
    if (packets.empty() && !m_openBudget.WasSpent() && SawOpeningPackets() && ReopenAtStart()) {
        // The rewind left the demuxer at the end: read them from the source opened again.
        ReadFirstPackets(packets);
    }
    if (AnyFirstPacketMissing()) {
        VLOG(21) << "Can't get first packets from all streams!";
    }
    return packets;
}

void ParserFF::ReadFirstPackets(FirstPackets& packets) {
    AVFormatContext* ctx = m_formatContext.get();
    for (int read = 0;
         ctx && read < MAX_FIRST_PACKETS && AnyFirstPacketMissing() && !OpenBudgetSpent(); ++read) {
        std::unique_ptr<AVPacket, std::function<void(AVPacket*)>> packet(CreatePacket(0),
                                                                         ReleaseOwnedPacket);
        if (!packet || ReadNextPacket(ctx, packet.get()) < 0) {
            break;
        }
        const int index = packet->stream_index;
        StreamState* state = index >= 0 && static_cast<unsigned>(index) < m_streamCount
                                 ? StateOf(static_cast<size_t>(index))
                                 : nullptr;
        if (state && !state->reading.firstPacketSeen) {
            state->reading.firstPacketSeen = true;
            packets.push_back(std::move(packet));
        }
    }
}

long long ParserFF::CalcContainerShift(unsigned stream) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || stream >= ctx->nb_streams || ctx->start_time == 0 ||
        ctx->start_time == AV_NOPTS_VALUE) {
        return 0;
    }
    // The container's start time (microseconds) in the stream's time base: 1.4 s is
    // 17920 at 1/12800.
    const AVRational tb = ctx->streams[stream]->time_base;
    return av_rescale(ctx->start_time, tb.den, static_cast<int64_t>(tb.num) * 1000000);
}

void ParserFF::DetectTimeShift(const FirstPackets& firstPackets) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return;
    }
    const unsigned streams = std::min<unsigned>(m_streamCount, ctx->nb_streams);
    for (unsigned i = 0; i < streams && i < m_streams.size(); ++i) {
        const long long shift = CalcContainerShift(i);
        if (shift != 0) {
            m_streams[i].timeShift = shift;
            VLOG(21) << "All packets in stream " << i << " will be shifted by " << shift << "\n";
        }
    }

    const bool mpegts = m_container.Is(ContainerKind::TransportStream);
    for (const auto& packet : firstPackets) {
        if (packet->pts == AV_NOPTS_VALUE || packet->dts == AV_NOPTS_VALUE) {
            continue;
        }
        const unsigned stream = static_cast<unsigned>(packet->stream_index);
        if (stream >= streams) {
            continue;
        }
        const AVStream* st = ctx->streams[stream];
        // An MPEG-TS stream whose recorded span ends before its first packet: the span
        // belongs to an earlier program, so the packets move back by the distance.
        if (mpegts && st->start_time != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE &&
            st->start_time + st->duration < packet->pts && stream < m_streams.size()) {
            const int64_t shift = packet->pts - st->start_time;
            m_streams[stream].timeShift += shift;
            VLOG(21) << "First packet pts (" << packet->pts
                     << ") is greater than stream startTime + duration ("
                     << st->start_time + st->duration << ")\n";
            VLOG(21) << "All packets in stream " << stream << " will be shifted by " << shift
                     << "\n";
        }
        // Decoding times that run ahead of presentation times would come out before the
        // stream's start; pull them back by the lead of the first packet.
        if (m_shiftsDecodingTimes && packet->dts > packet->pts && stream < m_streams.size()) {
            m_streams[stream].dtsShift = packet->dts - packet->pts;
        }
    }
}

avTime ParserFF::StreamTimingsEnd() const {
    const AVFormatContext* ctx = m_formatContext.get();
    // Where the audio and video end, counted from time 0, by the timings they carry
    // themselves (libavformat copies the container's start and duration into streams
    // that have none; those tell nothing).
    avTime end = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || IsCover(i) ||
            st->start_time == AV_NOPTS_VALUE || st->duration == AV_NOPTS_VALUE) {
            continue;
        }
        const avTime streamStart = stream_to_global(st->start_time, st->time_base);
        const avTime streamDuration = stream_to_global(st->duration, st->time_base);
        if (streamStart == ctx->start_time && streamDuration == ctx->duration) {
            continue;
        }
        const avTime streamEnd = av_sat_add64(streamStart, streamDuration);
        end = end == AV_NOPTS_VALUE ? streamEnd : std::max(end, streamEnd);
    }
    return end;
}

avTime ParserFF::MeasureContentEnd() {
    AVFormatContext* ctx = m_formatContext.get();
    // The content ends at the declared duration or at the start plus it: from a little
    // before the later of the two (the last keyframe before it when the content ends at
    // the earlier one), only the last packets are read.
    const avTime target =
        av_sat_sub64(av_sat_add64(ctx->start_time, ctx->duration), CONTENT_END_LOOK_BACK);
    if (!PositionAtIndexedKeyframe(target) &&
        avformat_seek_file(ctx, -1, INT64_MIN, target, target, 0) < 0) {
        return AV_NOPTS_VALUE;
    }
    return ReadToTheContentEnd();
}

avTime ParserFF::ReadToTheContentEnd() {
    AVFormatContext* ctx = m_formatContext.get();
    avTime end = AV_NOPTS_VALUE;
    FF::PacketPtr packet(av_packet_alloc());
    for (int read = 0; packet && read < MAX_CONTENT_END_PACKETS; ++read) {
        if (ReadNextPacket(ctx, packet.get()) < 0) {
            return end;
        }
        const int index = packet->stream_index;
        if (index < 0 || static_cast<unsigned>(index) >= ctx->nb_streams ||
            packet->pts == AV_NOPTS_VALUE || IsCover(static_cast<Index>(index))) {
            continue;
        }
        const AVStream* st = ctx->streams[index];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        const avTime packetEnd = stream_to_global(
            av_sat_add64(packet->pts, std::max<int64_t>(packet->duration, 0)), st->time_base);
        if (packetEnd != AV_NOPTS_VALUE) {
            end = end == AV_NOPTS_VALUE ? packetEnd : std::max(end, packetEnd);
        }
    }
    // The reading started far from the end: no measurement.
    return AV_NOPTS_VALUE;
}

bool ParserFF::PositionAtIndexedKeyframe(avTime time) {
    AVFormatContext* ctx = m_formatContext.get();
    const int stream = av_find_default_stream_index(ctx);
    if (!m_container.flvTags || stream < 0) {
        return false;
    }
    // The time as libavformat's seek takes it, on the stream it seeks on.
    AVStream* st = ctx->streams[stream];
    const int64_t ts =
        av_rescale(time, st->time_base.den, static_cast<int64_t>(AV_TIME_BASE) * st->time_base.num);
    // Where the index already holds a later keyframe, the seek costs no reading.
    const int known = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
    if (known < 0 || known + 1 < avformat_index_get_entries_count(st)) {
        return false;
    }
    // Once a picture with a negative composition time has been read, the FLV demuxer drops
    // every later decoding time, and with it the indexing of later keyframes: the next
    // packet tells. (The seek that follows moves the reading anyway.)
    FF::PacketPtr next(av_packet_alloc());
    if (!next || ReadNextPacket(ctx, next.get()) < 0 || next->dts == AV_NOPTS_VALUE) {
        return false;
    }
    if (!IndexFLVKeyframes(ctx, [this] { return OpenBudgetSpent(); })) {
        // The index continues as far as the walk went; the seek goes on from there.
        VLOG(31) << "Keyframes indexed from the FLV tags up to where they stopped being plain";
        return false;
    }
    VLOG(31) << "Keyframes indexed from the FLV tags to the end of the source";
    const int found = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = found >= 0 ? avformat_index_get_entry(st, found) : nullptr;
    return entry && av_seek_frame(ctx, -1, entry->pos, AVSEEK_FLAG_BYTE) >= 0;
}

void ParserFF::SpanTheTracks() {
    // libavformat from 7.0 takes the span itself; 5.1 takes the movie header's duration,
    // which is rounded to its time scale and, for tracks that start late, either their
    // longest duration or the time of their end. The tracks' own starts and durations are
    // the same on every version: the span is taken from them, where they all have both.
    AVFormatContext* ctx = m_formatContext.get();
    if (ctx->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) {
        return;
    }
    avTime first = INT64_MAX;
    avTime last = INT64_MIN;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            continue;  // a cover picture has no time of its own
        }
        if (st->start_time == AV_NOPTS_VALUE || st->duration == AV_NOPTS_VALUE ||
            st->duration <= 0) {
            return;
        }
        const avTime start = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
        const avTime end =
            av_sat_add64(start, av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
        first = std::min(first, start);
        last = std::max(last, end);
    }
    if (first == INT64_MAX || last <= first) {
        return;
    }
    const avTime span = last - first;
    if (span != ctx->duration) {
        VLOG(21) << "Movie duration " << ctx->duration << " is taken as the span of the tracks, "
                 << span << "\n";
        ctx->duration = span;
    }
}

void ParserFF::RebaseDeclaredDuration() {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || ctx->start_time == AV_NOPTS_VALUE || ctx->start_time <= 0 ||
        ctx->duration == AV_NOPTS_VALUE || ctx->duration <= ctx->start_time) {
        return;
    }
    // A duration libavformat measured from the first and last timestamps (MPEG-TS and
    // -PS) or estimated from the bitrate is the span by construction.
    if (ctx->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) {
        return;
    }
    const avTime start = ctx->start_time;
    const avTime declared = ctx->duration;
    // A duration the container declares is either the span from the start (mkvmerge) or
    // the time of the end (an MP4 edit list that delays every track, ffmpeg's Matroska
    // muxer, the track ends of a fragmented MP4 cut from a longer one). Where the content
    // ends tells which: by the packets at the end of the file, else by the streams' own
    // timings.
    // An MPEG audio file's declared duration is its frame count (Xing, Info, VBRI) times
    // the frame length, its packets counting from time 0: it is the time of the end by
    // construction, and finding the last packets would read the whole file (its demuxer
    // seeks by reading up to the target). Newer libavformat takes the encoder delay and
    // padding off that count: the span from the start, then.
    const bool mpegAudio = m_container.Is(ContainerKind::MP3);
    if (mpegAudio && FF::MP3_DURATION_IS_GAPLESS) {
        return;
    }
    avTime end = mpegAudio ? declared : MeasureContentEnd();
    if (end == AV_NOPTS_VALUE) {
        end = StreamTimingsEnd();
    }
    if (end == AV_NOPTS_VALUE) {
        return;  // nothing tells: the duration stays as declared
    }
    const auto distance = [](avTime a, avTime b) {
        return a > b ? av_sat_sub64(a, b) : av_sat_sub64(b, a);
    };
    if (distance(declared, end) >= distance(declared, av_sat_sub64(end, start))) {
        return;
    }
    VLOG(21) << "Container duration " << declared << " counts from 0, not from the start " << start
             << ": the timeline lasts " << declared - start << "\n";
    ctx->duration = declared - start;
}

void ParserFF::GetFirstPacketExtradata(const FirstPackets& firstPackets) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return;
    }
    for (const auto& packet : firstPackets) {
        const unsigned stream = static_cast<unsigned>(packet->stream_index);
        if (stream >= ctx->nb_streams || stream >= m_streams.size()) {
            continue;
        }
        switch (ctx->streams[stream]->codecpar->codec_id) {
            case AV_CODEC_ID_MPEG1VIDEO:
                m_streams[stream].packetExtradata = ExtractMPEGUserData(*packet);
                break;
            case AV_CODEC_ID_AAC:
                try {
                    m_streams[stream].packetExtradata = CodecParsers::ExtractADTSHeader(*packet);
                } catch (const std::exception& e) {
                    // The header is only a help for the description; a damaged first
                    // frame must not refuse the whole file.
                    VLOG(11) << "[" << stream
                             << "] ADTS header of the first packet cannot be read: " << e.what();
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace Quilex::Proc
