// Measuring a duration the container does not tell or cannot be trusted with: reading the
// packets (or, for raw ADTS and MPEG audio, walking the frame headers) to where each
// stream ends, within the open budget.
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/AudioFrameWalk.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// Up to about this size a source whose packets carry no pts is measured by the ends its
// packets reach.
constexpr int64_t UNTIMED_MEASURE_MAX_BYTES = 10000000;

}  // namespace

bool ParserFF::MeasureStreamEnds(std::vector<int64_t>& ends, int& packets) {
    AVFormatContext* ctx = m_formatContext.get();
    // What the packets of one stream tell about its time.
    struct Timing {
        int64_t firstPts = AV_NOPTS_VALUE;
        bool ptsAdvanced = false;  // some pts differs from the first one
        int64_t durations = 0;     // sum of the packet durations
        int64_t count = 0;
    };
    std::fill(ends.begin(), ends.end(), 0);
    std::vector<Timing> timing(ends.size());
    packets = 0;
    bool ptsSeen = false;
    int64_t reachedByte = 0;
    bool stopped = false;
    FF::PacketPtr packet(av_packet_alloc());
    while (packet && !(stopped = packets >= MIN_MEASURED_PACKETS && OpenBudgetSpent()) &&
           ReadNextPacket(ctx, packet.get()) >= 0) {
        ++packets;
        reachedByte = std::max(reachedByte, packet->pos);
        if (packet->stream_index < 0) {
            continue;
        }
        const auto s = static_cast<size_t>(packet->stream_index);
        // Program streams may announce streams only as their packets appear.
        if (s >= ends.size()) {
            ends.resize(s + 1, 0);
            timing.resize(s + 1);
        }
        Timing& t = timing[s];
        ++t.count;
        if (packet->duration > 0) {
            t.durations = av_sat_add64(t.durations, packet->duration);
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            // Packets come in decoding order: with B-frames the last one is not the last
            // one shown, so the stream ends where its latest presentation ends.
            const int64_t end = av_sat_add64(packet->pts, packet->duration);
            ends[s] = t.firstPts != AV_NOPTS_VALUE ? std::max(ends[s], end) : end;
            if (t.firstPts == AV_NOPTS_VALUE) {
                t.firstPts = packet->pts;
            } else if (packet->pts != t.firstPts) {
                t.ptsAdvanced = true;
            }
            ptsSeen = true;
        } else if (packet->duration > 0) {
            ends[s] = av_sat_add64(ends[s], packet->duration);
        }
    }

    // Streams whose packets carry no usable time (no pts at all, one pts on every packet,
    // or timestamps that cover less than half of what the packets last) last as long as
    // their packets: the sum of their durations, else their count times the frame period.
    // Without either their length is unknown, not one tick.
    for (size_t s = 0; s < timing.size() && s < ctx->nb_streams; ++s) {
        const Timing& t = timing[s];
        const bool stalled =
            t.firstPts != AV_NOPTS_VALUE && t.count > 1 &&
            (!t.ptsAdvanced || av_sat_sub64(ends[s], t.firstPts) < t.durations / 2);
        const bool noTime = t.firstPts == AV_NOPTS_VALUE || stalled;
        if (!noTime || t.count == 0) {
            continue;
        }
        const int64_t base = t.firstPts != AV_NOPTS_VALUE ? t.firstPts : 0;
        const int64_t length = t.durations > 0 ? t.durations : FramesLength(s, t.count);
        ends[s] = length > 0 ? av_sat_add64(base, length) : AV_NOPTS_VALUE;
    }

    // Stopped at the open budget: the share of the source read stands for all of it.
    if (stopped) {
        m_durationEstimated = true;
        for (size_t s = 0; s < ends.size(); ++s) {
            if (ends[s] == AV_NOPTS_VALUE || s >= timing.size() || timing[s].count == 0) {
                continue;
            }
            const int64_t first = timing[s].firstPts != AV_NOPTS_VALUE ? timing[s].firstPts : 0;
            ends[s] = av_sat_add64(first, ExtrapolateToWholeSource(av_sat_sub64(ends[s], first),
                                                                   reachedByte, GetSize()));
        }
    }
    return ptsSeen;
}

namespace {

// Pieces a frame walk reads at once: large enough that the system calls cost nothing next
// to the copying, small enough to stay in the caches.
constexpr size_t FRAME_WALK_READ_BYTES = 1 << 20;
// What a frame walk reads before it has its sample of frames, even past the budget.
constexpr size_t FRAME_WALK_SAMPLE_BYTES = 64 * 1024;
// Packets read to find the first audio frame behind cover pictures.
constexpr int FIRST_FRAME_SEARCH_PACKETS = 16;

// How the frames of the single audio stream of `ctx` are framed, when it is a raw ADTS or
// MPEG audio file (`kind`) and every other stream is a cover picture; its index in `audio`.
std::optional<AudioFraming> WalkableFraming(const AVFormatContext* ctx, ContainerKind kind,
                                            int& audio) {
    const bool adts = kind == ContainerKind::ADTS;
    if ((!adts && kind != ContainerKind::MP3) || !ctx->pb) {
        return std::nullopt;
    }
    audio = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st || !st->codecpar) {
            return std::nullopt;
        }
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            continue;
        }
        const AVCodecID codec = st->codecpar->codec_id;
        const bool framed =
            adts ? codec == AV_CODEC_ID_AAC
                 : codec == AV_CODEC_ID_MP1 || codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP3;
        if (audio >= 0 || st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !framed ||
            st->time_base.num <= 0 || st->time_base.den <= 0) {
            return std::nullopt;
        }
        audio = static_cast<int>(i);
    }
    if (audio < 0) {
        return std::nullopt;
    }
    return adts ? AudioFraming::ADTS : AudioFraming::MPEGAudio;
}

// Where the frames of a source of `size` bytes (0 when unknown) end, before the tags at
// its end. Leaves the I/O anywhere.
int64_t FramesEnd(AVIOContext* pb, uint64_t size) {
    if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) {
        return INT64_MAX;
    }
    uint8_t tail[AUDIO_TAGS_TAIL_BYTES];
    const size_t tailBytes = static_cast<size_t>(std::min<uint64_t>(size, sizeof tail));
    if (avio_seek(pb, static_cast<int64_t>(size - tailBytes), SEEK_SET) < 0 ||
        avio_read(pb, tail, static_cast<int>(tailBytes)) != static_cast<int>(tailBytes)) {
        return static_cast<int64_t>(size);
    }
    return static_cast<int64_t>(AudioDataEnd(tail, tailBytes, size));
}

// Reads of a frame walk, past the I/O context's buffer. The MPEG audio demuxer leaves a
// checksum running over every byte read after looking for a Xing header in vain, which
// sends every read through the buffer and a CRC: nothing reads that checksum any more, so
// the walk pauses it and gives it back, from the buffer's start, when it is done.
class WalkReads {
public:
    explicit WalkReads(AVIOContext* pb)
        : m_pb(pb), m_update(pb->update_checksum), m_checksum(pb->checksum) {
        m_pb->update_checksum = nullptr;
    }
    ~WalkReads() {
        m_pb->checksum = m_checksum;
        m_pb->checksum_ptr = m_pb->buffer;
        m_pb->update_checksum = m_update;
    }
    WalkReads(const WalkReads&) = delete;
    WalkReads& operator=(const WalkReads&) = delete;

    int Read(uint8_t* into, int size) { return avio_read(m_pb, into, size); }

private:
    AVIOContext* m_pb;
    decltype(AVIOContext::update_checksum) m_update;
    unsigned long m_checksum;
};

}  // namespace

bool ParserFF::MeasureByFrameHeaders(std::vector<int64_t>& ends, int& packets) {
    AVFormatContext* ctx = m_formatContext.get();
    int audio = -1;
    const std::optional<AudioFraming> framing = WalkableFraming(ctx, m_container.kind, audio);
    if (!framing) {
        return false;
    }
    // The walk starts at the first frame the demuxer delivers, at its time; cover
    // pictures come before it, one packet each.
    FF::PacketPtr packet(av_packet_alloc());
    int64_t start = -1;
    int64_t firstPts = AV_NOPTS_VALUE;
    int covers = 0;
    for (int read = 0;
         packet && read < FIRST_FRAME_SEARCH_PACKETS && ReadNextPacket(ctx, packet.get()) >= 0;
         ++read) {
        if (packet->stream_index == audio) {
            start = packet->pos;
            firstPts = packet->pts;
            break;
        }
        ++covers;
        av_packet_unref(packet.get());
    }
    if (start < 0 || firstPts == AV_NOPTS_VALUE) {
        SeekToZero();
        return false;
    }
    const int64_t end = FramesEnd(ctx->pb, GetSize());
    if (start >= end || avio_seek(ctx->pb, start, SEEK_SET) < 0) {
        SeekToZero();
        return false;
    }

    WalkReads reads(ctx->pb);
    AudioFrameWalker walker(*framing);
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(FRAME_WALK_READ_BYTES +
                                                                  AudioFrameWalker::MAX_CARRY);
    size_t carried = 0;
    int64_t position = start;  // of the first byte after the carried ones
    bool stopped = false;
    for (bool atEnd = false; !atEnd;) {
        const bool sampled = walker.Frames() >= static_cast<uint64_t>(MIN_MEASURED_PACKETS);
        if (sampled && OpenBudgetSpent()) {
            stopped = true;
            break;
        }
        // Up to the byte limit and one byte past it, which spends the budget, as a
        // packet-by-packet reading stops right after passing it; a sample of the first
        // frames whatever the budget.
        uint64_t want = std::min<uint64_t>(FRAME_WALK_READ_BYTES, end - position);
        const uint64_t left = m_openBudget.BytesLeft(ctx);
        if (left != UINT64_MAX) {
            want =
                std::min(want, std::max<uint64_t>(left + 1, sampled ? 1 : FRAME_WALK_SAMPLE_BYTES));
        }
        const int got = want == 0 ? 0 : reads.Read(buffer.get() + carried, static_cast<int>(want));
        const size_t fresh = got > 0 ? static_cast<size_t>(got) : 0;
        position += static_cast<int64_t>(fresh);
        atEnd = fresh == 0 || position >= end;
        const size_t held = carried + fresh;
        const size_t used = walker.Walk(buffer.get(), held, atEnd);
        carried = held - used;
        std::memmove(buffer.get(), buffer.get() + used, carried);
    }
    if (walker.Frames() == 0) {
        SeekToZero();
        return false;
    }

    const AVRational timeBase = ctx->streams[audio]->time_base;
    int64_t length = 0;
    for (const AudioFrameWalker::FrameGroup& group : walker.Groups()) {
        const int64_t frameLength =
            av_rescale_q_rnd(group.samples, AVRational{1, static_cast<int>(group.sampleRate)},
                             timeBase, AV_ROUND_DOWN);
        length = av_sat_add64(length, frameLength * static_cast<int64_t>(group.frames));
    }
    if (stopped) {
        m_durationEstimated = true;
        length = ExtrapolateToWholeSource(length, start + walker.LastFrameOffset(), GetSize());
    }
    std::fill(ends.begin(), ends.end(), 0);
    ends[audio] = av_sat_add64(firstPts, length);
    // A cover picture is one packet without a time: it lasts one frame period where a
    // frame rate is known, else its length is unknown.
    for (size_t s = 0; s < ends.size() && s < ctx->nb_streams; ++s) {
        if (static_cast<int>(s) != audio && covers > 0) {
            const int64_t period = FramesLength(s, 1);
            ends[s] = period > 0 ? period : AV_NOPTS_VALUE;
        }
    }
    packets = covers + static_cast<int>(std::min<uint64_t>(walker.Frames(), INT32_MAX));
    return true;
}

int64_t ParserFF::FramesLength(size_t stream, int64_t frames) const {
    const AVStream* st = m_formatContext.get()->streams[stream];
    if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        return 0;
    }
    // The declared frame rate, else the one libavformat measured.
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = st->r_frame_rate;
    }
    if (rate.num <= 0 || rate.den <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0) {
        return 0;
    }
    return av_rescale_q(frames, av_inv_q(rate), st->time_base);
}

void ParserFF::DetectDurationManually() {
    AVFormatContext* ctx = m_formatContext.get();
    const int64_t size = static_cast<int64_t>(GetSize());
    std::vector<int64_t> ends(ctx->nb_streams, 0);
    int packets = 0;

    if (OpenBudgetSpent()) {
        // No reading left to measure with: the streams' own durations stand as the
        // estimate, where there are any; else a sample from the start is measured.
        const avTime overall = FindOverallStreamDuration();
        if (overall < UNKNOWN_DURATION) {
            m_durationEstimated = true;
            ctx->duration = overall;
            return;
        }
    }
    if (!m_container.Is(ContainerKind::APNG) && SeekToZero() < 0) {
        VLOG(21) << "Can't seek to 0";
    }
    ctx = m_formatContext.get();  // rewinding a compressed SWF reopens it
    const bool ptsSeen = MeasureByFrameHeaders(ends, packets) || MeasureStreamEnds(ends, packets);

    // Packets without any pts tell no end: a source of up to about 10 MB takes the ends
    // its packets reached anyway, a larger one the streams' own durations. (A tenth of
    // the size, rounded, against a tenth of the limit.)
    if (!ptsSeen) {
        if (av_rescale(size, 1, 10) > UNTIMED_MEASURE_MAX_BYTES / 10) {
            const avTime overall = FindOverallStreamDuration();
            ctx->duration = overall == UNKNOWN_DURATION ? 0 : overall;
            return;
        }
    }

    SeekToZero();
    ctx = m_formatContext.get();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        if (!st || !st->codecpar) {
            continue;
        }
        int64_t end = i < ends.size() ? ends[i] : 0;
        if (end == AV_NOPTS_VALUE) {
            st->duration = AV_NOPTS_VALUE;  // not measurable: no say in the file's duration
            continue;
        }
        bool framePeriod = false;
        if (st->codecpar->codec_id == AV_CODEC_ID_GIF && packets == 1) {
            // A single-frame GIF lasts one frame period, in its 1/100 s time base.
            const SP<Conf::IFormatCodec> codec = GetFormatCodec(i);
            const Core::Property* fps =
                codec ? codec->Properties().FindChild(Conf::IFormatCodecVideo::TAG_FPS) : nullptr;
            if (codec && codec->GetMediaType() == MEDIA_TYPE_VIDEO && fps) {
                const Core::Property::Rational rate = fps->GetRatio();
                // Without a frame rate there is no period: treated like any other stream.
                if (rate.numerator() > 0 && rate.denominator() > 0) {
                    end = static_cast<int64_t>(100.0 * static_cast<double>(rate.denominator()) /
                                               static_cast<double>(rate.numerator()));
                    framePeriod = true;
                }
            }
        }
        if (!framePeriod && end == 0) {
            end = 1;
        }
        st->duration = end - (i < m_streams.size() ? m_streams[i].timeShift : 0);
    }
    const avTime overall = FindOverallStreamDuration();
    ctx->duration = overall == UNKNOWN_DURATION ? 0 : overall;
}

}  // namespace Quilex::Proc
