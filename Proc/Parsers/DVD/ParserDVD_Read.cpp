// Reading and seeking a DVD title: packets rebased onto the navigation's playback clock.
#include <glog/logging.h>

#include <cstdlib>
#include <optional>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Proc/Parsers/DVD/DVDSeekSearch.h"
#include "Proc/Parsers/DVD/ParserDVD.h"

namespace Quilex::Proc {

namespace {

// A timestamp step of this much (3 s at 90 kHz) or more is a discontinuity.
constexpr int64_t DISCONTINUITY = 270000;
// Reads that libavformat answers with EAGAIN are retried this often per packet.
constexpr int MAX_RETRIES = 20;
// A seek is done when the first timed packet lies this much before its target, or less.
constexpr avTime SEEK_TOLERANCE = 3000000;
constexpr int MAX_SEEK_ATTEMPTS = 10;

void SubtractIfKnown(int64_t& ts, int64_t offset) {
    if (ts != AV_NOPTS_VALUE) {
        ts -= offset;
    }
}

}  // namespace

void ParserDVD::EnsureStreamClocks() {
    const size_t streams = std::max<size_t>(m_parser->GetStreamCount(), Context()->nb_streams);
    if (m_clocks.size() < streams) {
        m_clocks.resize(streams);
    }
    m_parser->EnsureStreamTables(static_cast<unsigned>(streams));
}

FF::PacketPtr ParserDVD::ReadKnownPacket() {
    AVFormatContext* ctx = Context();
    FF::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return nullptr;
    }
    for (int retries = 0;;) {
        const int result = av_read_frame(ctx, packet.get());
        if (result == AVERROR(EAGAIN) && retries++ < MAX_RETRIES) {
            continue;
        }
        if (result < 0) {
            return nullptr;
        }
        m_parser->NoteFirstPacketPosition(packet->pos);
        const int index = packet->stream_index;
        if (index >= 0 && static_cast<unsigned>(index) < m_parser->GetStreamCount() &&
            static_cast<unsigned>(index) < ctx->nb_streams) {
            const int id = ctx->streams[index]->id;
            if (m_addedSubpictureIds.count(id) == 0) {
                return packet;
            }
            // A subpicture stream the demuxer did not announce has no parser: its units
            // arrive cut into program stream packets.
            if (FF::PacketPtr unit = m_assemblers[id].Push(std::move(packet))) {
                return unit;
            }
        } else {
            VLOG(11) << "Error: Packet with wrong stream ID = " << index
                     << " is read, maxStreamID=" << static_cast<int>(ctx->nb_streams) - 1 << "\n";
        }
        packet.reset(av_packet_alloc());
        if (!packet) {
            return nullptr;
        }
    }
}

bool ParserDVD::ReadPacket(AVPacket& into) {
    DVDWrapperContext* dvd = Navigation();
    if (!dvd || dvd->IsDeviceNull()) {
        return false;
    }
    FF::PacketPtr packet = ReadKnownPacket();
    if (!packet) {
        return false;
    }
    EnsureStreamClocks();
    const int64_t offset = FollowNavigationClock(*packet);
    if (offset != AV_NOPTS_VALUE) {
        SubtractIfKnown(packet->pts, offset);
        SubtractIfKnown(packet->dts, offset);
    }
    KeepDtsIncreasing(*packet);
    VLOG(4000) << PacketToString(packet.get());
    av_packet_move_ref(&into, packet.get());
    return true;
}

int64_t ParserDVD::FollowNavigationClock(const AVPacket& packet) {
    const unsigned stream = static_cast<unsigned>(packet.stream_index);
    const AVMediaType type = Context()->streams[stream]->codecpar->codec_type;
    const bool timed = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    if (!timed) {
        // Subpictures and NAV packets are too sparse to show a jump of their own: they go
        // with the reference stream, or with the navigation clock while it has none yet.
        if (m_ptsOffset == AV_NOPTS_VALUE && packet.pts != AV_NOPTS_VALUE) {
            return packet.pts - av_rescale(Navigation()->GetCurrentTime(), 90, 1000);
        }
        return m_ptsOffset;
    }
    StreamClock& clock = m_clocks[stream];
    if (packet.pts == AV_NOPTS_VALUE) {
        return clock.offset != AV_NOPTS_VALUE ? clock.offset : m_ptsOffset;
    }
    // The clock is followed on one stream: the first audio or video stream with a
    // timestamp after open or seek (the NAV packets that start every VOBU have none).
    if (m_referenceStream < 0) {
        m_referenceStream = static_cast<int32_t>(stream);
    }
    const int64_t end = packet.pts + packet.duration;
    const int64_t expected = clock.expectedPts;
    clock.expectedPts = end;
    const bool jumped = expected == AV_NOPTS_VALUE ||
                        std::llabs(av_sat_sub64(packet.pts, expected)) >= DISCONTINUITY;
    int64_t& offset = clock.offset;

    if (static_cast<int32_t>(stream) != m_referenceStream) {
        // Streams of a new cell arrive interleaved: this stream may meet the cell's
        // restarted timestamps before or after the reference stream does. It follows its
        // own jumps, and takes the reference's offset when it has none yet or the
        // reference had to take its offset anew from the navigation.
        if (offset == AV_NOPTS_VALUE || clock.reanchor) {
            if (m_ptsOffset != AV_NOPTS_VALUE && (offset == AV_NOPTS_VALUE || jumped)) {
                offset = m_ptsOffset;
                clock.reanchor = false;
            }
        } else if (jumped) {
            offset += packet.pts - expected;
        }
        return offset != AV_NOPTS_VALUE ? offset : m_ptsOffset;
    }

    const int64_t nav = av_rescale(Navigation()->GetCurrentTime(), 90, 1000);
    const bool navMoved = m_lastNavTime == AV_NOPTS_VALUE ||
                          std::llabs(av_sat_sub64(m_lastNavTime, nav)) >= DISCONTINUITY;
    m_lastNavTime = nav;
    if (jumped) {
        if (!navMoved && m_ptsOffset != AV_NOPTS_VALUE) {
            // The MPEG clock jumped while playback went on (a new cell with timestamps of
            // its own): follow the jump so the timeline stays continuous.
            m_ptsOffset += packet.pts - expected;
        } else {
            // Playback itself moved (open, seek): the navigation says where we are.
            m_ptsOffset = packet.pts - nav;
            for (StreamClock& other : m_clocks) {
                other.reanchor = true;
            }
        }
        VLOG(31) << "DVD timestamp offset " << m_ptsOffset << " from stream " << stream;
    }
    offset = m_ptsOffset;
    return offset;
}

void ParserDVD::KeepDtsIncreasing(AVPacket& packet) {
    if (packet.dts == AV_NOPTS_VALUE) {
        return;
    }
    StreamClock& clock = m_clocks[static_cast<unsigned>(packet.stream_index)];
    if (clock.nextDts != AV_NOPTS_VALUE && packet.dts <= clock.lastDts) {
        // A packet from before the last one (the other streams of a new cell arrive
        // ahead of the reference stream's jump): lay it after its predecessor. Packets
        // without a duration still move by one tick.
        const int64_t moved = std::max(clock.nextDts, clock.lastDts + 1);
        if (packet.pts != AV_NOPTS_VALUE) {
            packet.pts += moved - packet.dts;
        }
        packet.dts = moved;
    }
    clock.lastDts = packet.dts;
    clock.nextDts = packet.dts + std::max<int64_t>(packet.duration, 0);
}

void ParserDVD::ResetTimestamps() {
    m_lastNavTime = m_ptsOffset = AV_NOPTS_VALUE;
    // The stream that follows the navigation clock is chosen again: after a seek the
    // first timed packet may belong to another one, and it must take its offset from the
    // navigation, not go out on the MPEG clock unrebased.
    m_referenceStream = -1;
    EnsureStreamClocks();
    for (unsigned i = 0; i < m_parser->GetStreamCount(); ++i) {
        m_clocks[i] = StreamClock();
    }
    for (auto& [id, assembler] : m_assemblers) {
        assembler.Reset();
    }
}

SP<IDataPacket> ParserDVD::Read() {
    if (m_pendingPacket) {
        SP<IDataPacket> packet = std::move(m_pendingPacket);
        m_pendingPacket.reset();
        return packet;
    }
    return m_parser->Read();
}

void ParserDVD::RaiseSeekError(Index stream, const std::string& description) const {
    Core::Raise(
        ParserException() << Core::TagFilename(m_path.utf8string()) << TagStreamIndex(stream),
        description);
}

void ParserDVD::Seek(Index stream, avTime time) {
    VLOG(31) << "Seek[" << stream << "] to " << time << "\n";
    if (time < 0) {
        RaiseSeekError(stream, "Seek error: invalid seek time position");
    }
    if (stream >= m_parser->GetStreamCount()) {
        RaiseSeekError(stream, "Seek error: invalid seek stream index");
    }
    if (!Context()) {
        return;
    }
    const int index = static_cast<int>(stream);
    if (time == 0) {
        SeekToStart(index);
        return;
    }
    DVDSeekSearch search(static_cast<int64_t>(GetSize()), GetDuration(), time, SEEK_TOLERANCE);
    for (int attempt = 0; attempt < MAX_SEEK_ATTEMPTS && !search.Exhausted(); ++attempt) {
        const std::optional<avTime> landed = SeekToByte(index, search.Next());
        if (!landed) {
            return;
        }
        VLOG(31) << "Seek to byte " << search.Next() << " landed at " << *landed;
        if (search.Accept(*landed)) {
            return;
        }
    }
    // No try landed close enough: start from the nearest position known to lie before the
    // target, so that reading on still reaches it.
    if (search.Before() == 0) {
        SeekToStart(index);
    } else {
        SeekToByte(index, search.Before());
    }
}

void ParserDVD::SeekToStart(int index) {
    m_pendingPacket.reset();
    ResetTimestamps();
    const int64_t first = m_parser->FirstPacketPosition();
    if (first < 0 || av_seek_frame(Context(), index, first, AVSEEK_FLAG_BYTE) < 0) {
        SeekToByte(index, 0);
    }
}

std::optional<avTime> ParserDVD::SeekToByte(int index, int64_t position) {
    m_pendingPacket.reset();
    ResetTimestamps();
    if (av_seek_frame(Context(), index, position, AVSEEK_FLAG_BYTE) < 0) {
        return std::nullopt;
    }
    // The first timed packet shows where the seek landed; it is delivered next.
    SP<IDataPacket> packet;
    while ((packet = Read()) && packet->GetPacketTime() == AV_NOPTS_VALUE) {
    }
    m_pendingPacket = packet;
    return packet ? packet->GetPacketTime() : AV_NOPTS_VALUE;
}

}  // namespace Quilex::Proc
