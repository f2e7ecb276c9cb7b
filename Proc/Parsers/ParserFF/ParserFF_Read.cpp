// Packet reading: every packet the host gets has timestamps on one timeline per stream
// that starts at zero, whatever the container did to them.
#include <memory>

#include <glog/logging.h>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// MPEG-TS timestamps are 33-bit counters: a stream that started near the top of the
// range continues at small values after the wrap.
constexpr int64_t TS_WRAP_PERIOD = int64_t{1} << 33;
// A timestamp below this in a stream whose shift lies above it has wrapped.
constexpr int64_t TS_WRAP_THRESHOLD = 0xFFFFFFFFLL;

void AddIfKnown(int64_t& ts, int64_t delta) {
    if (ts != AV_NOPTS_VALUE) {
        ts += delta;
    }
}

// Index of the chapter whose byte range holds `pos`, searching from the last chapter
// back to the first whose start lies at or before it; -1 when none does.
int FindChapterAt(const std::vector<ParserFF::vobChapter>& chapters, int64_t pos) {
    for (int i = static_cast<int>(chapters.size()) - 1; i >= 0; --i) {
        if (chapters[i].startPos <= pos) {
            return i;
        }
    }
    return -1;
}

}  // namespace

bool ParserFF::ReadPacket(AVPacket& into) {
    if (m_extension) {
        return m_extension->ReadPacket(into);
    }
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return false;
    }
    // libavformat hands out reference-counted packets: reading straight into the packet
    // that goes to the caller gives the same result as a reference-counted copy of a
    // scratch packet, without the extra allocation.
    AVPacket* packet = &into;
    for (;;) {
        if (m_pendingPacket) {
            // Taken from the demuxer while seeking; it has not been through the repairs.
            av_packet_move_ref(packet, m_pendingPacket.get());
            m_pendingPacket.reset();
        } else if (av_read_frame(ctx, packet) < 0) {  // `into` is blank: nothing leaks
            // Nothing right after a rewind from a source that had packets: the demuxer
            // was left at the end. Read again from a fresh start, once.
            if (!m_rewoundToStart || !SawOpeningPackets() || !ReopenAtStart()) {
                m_rewoundToStart = false;
                return false;
            }
            m_rewoundToStart = false;
            ctx = m_formatContext.get();
            continue;
        }
        m_rewoundToStart = false;
        const int index = packet->stream_index;
        const bool known = index >= 0 && static_cast<unsigned>(index) < ctx->nb_streams;
        if (m_container.Is(ContainerKind::AVI) && known &&
            ctx->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            DetectAndFixRepeatingAudioPts(*packet);
        }
        if (m_firstPacketPos < 0) {
            m_firstPacketPos = packet->pos;
        }
        if (index >= 0 && static_cast<unsigned>(index) < m_streamCount && known) {
            break;
        }
        // No description tells the host what these packets are (an SWF sound defined
        // after what probing read): they are dropped, not passed on under a stream id
        // the host does not know.
        if (m_undescribedStreams.insert(index).second) {
            LOG(WARNING) << "Dropping the packets of stream " << index
                         << ", which appeared after the streams were described (" << m_streamCount
                         << " streams)";
        }
        av_packet_unref(packet);
    }

    AVPacket* pkt = packet;
    const unsigned stream = static_cast<unsigned>(pkt->stream_index);
    const AVStream* st = ctx->streams[stream];
    m_readPosition = {pkt->stream_index, pkt->pos,
                      pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts};

    if (m_container.timestampsMadeUp || m_container.Is(ContainerKind::ASF)) {
        RestorePacketPTS(pkt);
    }
    DetectRuntimeTimeshift(pkt);
    if (m_shiftsDecodingTimes && pkt->dts != AV_NOPTS_VALUE && stream < m_streams.size()) {
        pkt->dts -= m_streams[stream].dtsShift;
    }

    if (!m_container.chaptersInPackets || st->codecpar->codec_type == AVMEDIA_TYPE_DATA) {
        ShiftToTimeline(*pkt, *st);
    } else {
        ApplyChapterShift(*pkt);
    }

    if (m_container.Is(ContainerKind::ShockwaveFlash) &&
        st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        pkt->flags |= AV_PKT_FLAG_KEY;
    }

    StateGrownTo(stream).reading.deliveredDts = pkt->dts;

    VLOG(4000) << PacketToString(pkt);
    return true;
}

void ParserFF::ShiftToTimeline(AVPacket& packet, const AVStream& st) {
    const unsigned stream = static_cast<unsigned>(packet.stream_index);
    StreamState* state = StateOf(stream);
    const int64_t shift = state ? state->timeShift : 0;

    // The stream's start lies above 2^32 ticks, so a small timestamp is one that wrapped
    // past 2^33: lift it back above the start so the timeline stays monotonic.
    if (m_container.Is(ContainerKind::TransportStream) && shift > TS_WRAP_THRESHOLD) {
        if (packet.pts != AV_NOPTS_VALUE && packet.pts < TS_WRAP_THRESHOLD) {
            packet.pts += TS_WRAP_PERIOD;
        }
        if (packet.dts != AV_NOPTS_VALUE && packet.dts < TS_WRAP_THRESHOLD) {
            packet.dts += TS_WRAP_PERIOD;
        }
    }

    if (st.start_time != AV_NOPTS_VALUE) {
        AddIfKnown(packet.pts, -shift);
        AddIfKnown(packet.dts, -shift);
    } else if (packet.pts == AV_NOPTS_VALUE && packet.dts == AV_NOPTS_VALUE && state &&
               state->reading.seekPts != AV_NOPTS_VALUE) {
        // A stream without any timestamps: its first packet after a seek stands at the
        // seek time; later ones stay untimed for the host to interpolate.
        packet.pts = state->reading.seekPts;
        state->reading.seekPts = AV_NOPTS_VALUE;
    }
}

void ParserFF::ApplyChapterShift(AVPacket& packet) {
    const unsigned stream = static_cast<unsigned>(packet.stream_index);
    // A stream without chapters of its own goes by those of the chapter stream.
    StreamState* own = StateOf(stream);
    if (!own || !own->vobChapters) {
        own = m_chapterStream >= 0 ? StateOf(static_cast<size_t>(m_chapterStream)) : nullptr;
    }
    static const std::vector<vobChapter> NO_CHAPTERS;
    const std::vector<vobChapter>& chapters =
        own && own->vobChapters ? *own->vobChapters : NO_CHAPTERS;
    // Without any chapters no chapter is valid, whatever the position says.
    int unchaptered = 0;
    int& current = own ? own->reading.currentChapter : unchaptered;
    const auto valid = [&](int c) { return c >= 0 && static_cast<size_t>(c) < chapters.size(); };
    if (packet.pos < 1) {
        // Without a byte position the packet stays in the chapter of its predecessors.
        if (!valid(current)) {
            current = 0;
        }
    } else if (!(valid(current) && chapters[current].startPos <= packet.pos &&
                 packet.pos <= chapters[current].endPos)) {
        current = FindChapterAt(chapters, packet.pos);
        VLOG(4000) << "Begin chapter: " << current << " for stream " << stream;
    }
    if (valid(current)) {
        AddIfKnown(packet.pts, chapters[current].shift);
        AddIfKnown(packet.dts, chapters[current].shift);
    }
}

void ParserFF::RestorePacketPTS(AVPacket* packet) {
    if (!packet) {
        return;
    }
    StreamReading& reading = StateGrownTo(static_cast<unsigned>(packet->stream_index)).reading;
    if (packet->pts != AV_NOPTS_VALUE) {
        // The stream carries its own time from here on: restoration is over, and later
        // untimed packets are not restarted at zero.
        reading.lastPts.reset();
        reading.firstPacketSeen = true;
        return;
    }
    if (reading.lastPts) {
        const int64_t next = reading.lastPts->first + reading.lastPts->second;
        packet->pts = packet->dts = next;
        reading.lastPts = {next, packet->duration};
        return;
    }
    if (!reading.firstPacketSeen) {
        reading.lastPts = {0, packet->duration};
        packet->pts = packet->dts = 0;
        return;
    }
    VLOG(21) << "RestorePacketPTS: packet with pts = NOPTS detected, but will be skipped.";
}

void ParserFF::DetectRuntimeTimeshift(const AVPacket* packet) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!packet || !ctx) {
        return;
    }
    const unsigned stream = static_cast<unsigned>(packet->stream_index);
    StreamState* state = StateOf(stream);
    if (!state || stream >= ctx->nb_streams || state->reading.firstPacketSeen) {
        return;
    }
    const AVStream* st = ctx->streams[stream];
    if (st->codecpar->codec_id != AV_CODEC_ID_APNG || st->start_time == AV_NOPTS_VALUE ||
        packet->pts == AV_NOPTS_VALUE || packet->pts <= st->start_time) {
        return;
    }
    // An animated PNG restarted after a seek at a later frame than its recorded start:
    // shift the whole stream so that this frame comes out where the start would.
    const int64_t shift = packet->pts - st->start_time;
    state->timeShift = CalcContainerShift(stream) + shift;
    VLOG(21) << "First packet pts (" << packet->pts
             << ") after seek is greater than stream start_time (" << st->start_time << ")\n";
    VLOG(21) << "All packets in stream " << stream << " will be shifted by " << shift << "\n";
    state->reading.firstPacketSeen = true;
}

void ParserFF::DetectAndFixRepeatingAudioPts(AVPacket& packet) {
    if (m_audioPtsChecks >= 10 && !m_repeatingAudioPts) {
        return;  // the first ten audio packets were fine: trust the stream
    }
    if (packet.pts == AV_NOPTS_VALUE) {
        return;  // nothing to compare, and no expectation to build on
    }
    ++m_audioPtsChecks;
    std::optional<std::pair<int64_t, int64_t>>& last =
        StateGrownTo(static_cast<unsigned>(packet.stream_index)).reading.lastPts;
    if (!last) {
        last = {packet.pts, packet.duration};
        return;
    }
    // AVI audio whose stream header understates the frame length gives frames that start
    // before their predecessor ended; lay them end to end instead.
    const int64_t expected = last->first + last->second;
    if (packet.pts >= expected) {
        last = {packet.pts, packet.duration};
        return;
    }
    m_repeatingAudioPts = true;
    packet.pts = packet.dts = expected;
    last = {expected, packet.duration};
}

void ParserFF::CarryPalette(AVPacket& packet) {
    const unsigned stream = static_cast<unsigned>(packet.stream_index);
    if (stream >= m_streams.size()) {
        return;
    }
    // Paletted video sends its palette only when it changes; decoders downstream may
    // start anywhere, so every packet carries the palette in force.
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_PALETTE, &size);
    std::vector<uint8_t>& palette = m_streams[stream].reading.palette;
    if (data && size > 0) {
        palette.assign(data, data + size);
        return;
    }
    if (palette.empty()) {
        return;
    }
    std::unique_ptr<uint8_t, FF::AvFreeDeleter> copy(
        static_cast<uint8_t*>(av_mallocz(palette.size())));
    if (!copy) {
        return;
    }
    std::memcpy(copy.get(), palette.data(), palette.size());
    if (av_packet_add_side_data(&packet, AV_PKT_DATA_PALETTE, copy.get(), palette.size()) >= 0) {
        copy.release();  // the packet owns it now
    }
}

const TimeScale& ParserFF::TimeScaleOf(unsigned stream, AVRational timeBase) {
    TimeScale& scale = StateGrownTo(stream).timeScale;
    if (scale.TimeBase().num != timeBase.num || scale.TimeBase().den != timeBase.den) {
        scale = TimeScale(timeBase);
    }
    return scale;
}

SP<IDataPacket> ParserFF::Read() {
    if (!m_readPacket) {
        m_readPacket.reset(av_packet_alloc());
        if (!m_readPacket) {
            return nullptr;
        }
    }
    AVPacket* packet = m_readPacket.get();
    for (;;) {
        // Blank whatever an earlier read left behind when it stopped half-way; a packet
        // handed on is blank already.
        if (packet->buf || packet->data || packet->side_data_elems > 0) {
            av_packet_unref(packet);
        }
        if (!ReadPacket(*packet)) {
            return nullptr;
        }
        AVFormatContext* ctx = m_formatContext.get();
        const unsigned stream = static_cast<unsigned>(packet->stream_index);
        if (!ctx || stream >= ctx->nb_streams) {
            continue;  // a derived reader's packet that names no stream of the context
        }
        const TimeScale& scale = TimeScaleOf(stream, ctx->streams[stream]->time_base);
        const avTime pts = scale.ToMicroseconds(packet->pts);
        const avTime dts = scale.ToMicroseconds(packet->dts);
        const avTime duration = scale.ToMicroseconds(packet->duration);
        // Packets are typed like their stream: a host that routes them by type finds
        // every packet where the stream's description sent it.
        const MediaType type = GetStreamType(stream);
        CarryPalette(*packet);
        return m_packetPool.Take(*packet, type, pts, dts, duration);
    }
}

bool ParserFF::GetCurrentPacketPosition(AVFormatContext* ctx, unsigned stream, PacketDesc& desc) {
    FF::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return false;
    }
    while (ReadNextPacket(ctx, packet.get()) >= 0) {
        if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) == stream &&
            DescribeTimedPacket(*packet, desc)) {
            return true;
        }
    }
    return false;
}

}  // namespace Quilex::Proc
