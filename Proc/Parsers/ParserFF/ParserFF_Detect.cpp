// Open-time corrections of what containers declare: bitrates for streams that have
// none, and average frame rates that the timestamps contradict.
#include <glog/logging.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

#include "Proc/Parsers/ParserFF/BitrateSharing.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// The frame-rate measurement's limits, all in microseconds of presentation time.
constexpr avTime MAX_MEASURED_SPAN = 5000000;  // stop reading once a stream spans this
constexpr avTime TRUSTED_SPAN = 3000000;       // a differing rate is believed after this
constexpr avTime MIN_COMPARED_SPAN = 500001;   // shorter spans are too coarse to compare
constexpr int32_t MIN_PACKETS = 10;
constexpr int64_t MAX_IGNORED_RATE = 24;  // film and slower rates are too easily mismeasured
constexpr int32_t TRUSTED_REPEATS = 6;

// Streams worth measuring: video whose packets are frames of a moving picture. Image
// codecs often come as one picture or with arbitrary delays between pictures.
bool IsFrameRateMeasurable(const AVStream* stream) {
    if (stream == nullptr || stream->codecpar == nullptr ||
        stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        return false;
    }
    switch (stream->codecpar->codec_id) {
        case AV_CODEC_ID_PNG:
        case AV_CODEC_ID_BMP:
        case AV_CODEC_ID_JPEG2000:
        case AV_CODEC_ID_TIFF:
        case AV_CODEC_ID_GIF:
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_APNG:
            return false;
        default:
            return true;
    }
}

// The declared rate: the average, else libavformat's guess of the base rate.
AVRational DeclaredFrameRate(const AVStream* stream) {
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
        return stream->avg_frame_rate;
    }
    return stream->r_frame_rate;
}

// The measured rate as a percentage of the declared one; a value outside every band
// when nothing usable is declared.
int64_t PercentOfDeclared(int64_t measured, AVRational declared) {
    if (declared.num <= 0 || declared.den < 0) {
        return std::numeric_limits<int64_t>::min();
    }
    return av_rescale(measured * 100, declared.den, declared.num);
}

// A QuickTime or MP4 track's rate over the samples its index lists: their bytes over the
// time they cover, the last one lasting as long as the others on average. 0 when the
// index cannot tell.
int64_t IndexedBitrate(AVStream* stream) {
    const int count = avformat_index_get_entries_count(stream);
    if (count < 2) {
        return 0;
    }
    int64_t bytes = 0;
    int64_t first = INT64_MAX;
    int64_t last = INT64_MIN;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        bytes += entry->size;
        first = std::min(first, entry->timestamp);
        last = std::max(last, entry->timestamp);
    }
    if (last <= first) {
        return 0;
    }
    const int64_t covered = av_rescale(last - first, count, count - 1);
    const AVRational tb = stream->time_base;
    if (tb.num <= 0 || tb.den <= 0 || covered > INT64_MAX / tb.num) {
        return 0;
    }
    return av_rescale(bytes * 8, tb.den, covered * tb.num);
}

// libavformat 5.1 rates a fragmented MP4 track over the time up to its end (or over a
// fragment duration it does not know) where 7.0 and later rate it over its samples: the
// samples tell, where the declared rate is far from them.
void RateTracksByTheirSamples(AVFormatContext* ctx) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* stream = ctx->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            continue;
        }
        const int64_t indexed = IndexedBitrate(stream);
        const int64_t declared = stream->codecpar->bit_rate;
        if (indexed > 0 &&
            (declared <= 0 || declared < indexed * 3 / 4 || declared > indexed * 5 / 4)) {
            stream->codecpar->bit_rate = indexed;
        }
    }
}

}  // namespace

void ParserFF::RateRawVideoByItsPackets(const FirstPackets& firstPackets) {
    // A raw video demuxer (H.264, HEVC, MPEG-4 elementary streams) has a "framerate"
    // option; libavformat from 6.1 declares it as the average rate whatever the stream
    // says (25 for a 10 fps camera), while its parser times the packets by the stream's
    // own timing (the SPS). The packets tell, where the declared rate is only the option.
    AVFormatContext* ctx = m_formatContext.get();
    // Only a demuxer with options has an AVClass at the head of its private data.
    uint8_t* text = nullptr;
    if (ctx->iformat == nullptr || ctx->iformat->priv_class == nullptr ||
        ctx->priv_data == nullptr || av_opt_get(ctx->priv_data, "framerate", 0, &text) < 0) {
        return;
    }
    AVRational option{};
    const int parsed = av_parse_video_rate(&option, reinterpret_cast<const char*>(text));
    av_free(text);
    if (parsed < 0) {
        return;
    }
    for (const auto& packet : firstPackets) {
        if (!packet || packet->stream_index < 0 ||
            static_cast<unsigned>(packet->stream_index) >= ctx->nb_streams ||
            packet->duration <= 0) {
            continue;
        }
        AVStream* st = ctx->streams[packet->stream_index];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            av_cmp_q(st->avg_frame_rate, option) != 0) {
            continue;
        }
        AVRational rate{};
        av_reduce(&rate.num, &rate.den, st->time_base.den,
                  static_cast<int64_t>(st->time_base.num) * packet->duration, INT_MAX);
        if (rate.num > 0 && rate.den > 0 && av_cmp_q(rate, st->avg_frame_rate) != 0) {
            VLOG(21) << "[" << packet->stream_index << "] raw video declared at its demuxer's "
                     << option.num << "/" << option.den << " fps; its packets last for " << rate.num
                     << "/" << rate.den << " fps";
            st->avg_frame_rate = rate;
        }
    }
}

void ParserFF::DetectBitrate() {
    AVFormatContext* ctx = m_formatContext.get();
    if (ctx == nullptr || m_streamCount == 0) {
        return;
    }
    if (m_container.Is(ContainerKind::QuickTime)) {
        RateTracksByTheirSamples(ctx);
    }
    const int64_t fileBitrate = EstimateFileBitrate(GetSize(), GetDuration());

    const unsigned count = std::min<unsigned>(m_streamCount, ctx->nb_streams);
    std::vector<StreamBitrate> rates(count);
    for (unsigned i = 0; i < count; ++i) {
        const AVStream* stream = ctx->streams[i];
        if (stream != nullptr && stream->codecpar != nullptr) {
            rates[i] = {stream->codecpar->codec_type, stream->codecpar->codec_id,
                        stream->codecpar->bit_rate};
        }
    }
    ShareFileBitrate(fileBitrate, rates);

    for (unsigned i = 0; i < count; ++i) {
        AVStream* stream = ctx->streams[i];
        if (stream == nullptr || stream->codecpar == nullptr) {
            continue;
        }
        // Also clears the MPEG-1 "variable bitrate" marker of streams that got a share.
        stream->codecpar->bit_rate = rates[i].bitRate;
        if (rates[i].assigned) {
            StateGrownTo(i).correctedBitrate = rates[i].bitRate;
        }
    }
}

void ParserFF::DetectFPS() {
    AVFormatContext* ctx = m_formatContext.get();
    if (ctx == nullptr || m_container.pictures || m_streamCount == 0) {
        return;
    }
    const unsigned count = std::min<unsigned>(m_streamCount, ctx->nb_streams);
    bool measurable = false;
    for (unsigned i = 0; i < count && !measurable; ++i) {
        measurable = IsFrameRateMeasurable(ctx->streams[i]);
    }
    if (!measurable || OpenBudgetSpent()) {
        return;  // the declared rates stand
    }
    // The first seconds of the source, from its first packets: the analysis before has
    // read on from them, and a clip read from its middle would measure the rate over
    // fewer packets than its timestamps span.
    if (SeekToZero() < 0) {
        VLOG(21) << "Can't seek to 0 before measuring frame rates";
    }

    struct StreamState {
        avTime first = AV_NOPTS_VALUE;
        int32_t packets = 0;
        // Over the whole read, whatever the order of the packets.
        avTime lowest = AV_NOPTS_VALUE;
        avTime highest = AV_NOPTS_VALUE;
        int32_t timedPackets = 0;
    };
    std::vector<StreamState> states(m_streamCount);
    int64_t lastRate = AV_NOPTS_VALUE;
    int32_t repeats = 0;

    while (!OpenBudgetSpent()) {
        const SP<IDataPacket> packet = Read();
        if (!packet) {
            break;
        }
        const Index index = packet->GetStreamIndex();
        if (index >= states.size()) {
            continue;
        }
        StreamState& state = states[index];
        const avTime pts = packet->GetPts();
        if (pts == AV_NOPTS_VALUE) {
            ++state.packets;
            continue;
        }
        const avTime latest = state.highest;  // the latest presentation time before this one
        state.lowest = state.timedPackets == 0 ? pts : std::min(state.lowest, pts);
        state.highest = state.timedPackets == 0 ? pts : std::max(state.highest, pts);
        ++state.timedPackets;
        if (state.first == AV_NOPTS_VALUE) {
            state.first = pts;
            state.packets = 1;
            continue;
        }
        ++state.packets;
        if (av_sat_sub64(pts, state.first) > MAX_MEASURED_SPAN) {
            return;
        }
        // Packets come in decoding order: with B-frames a picture shown later arrives
        // before those shown ahead of it, and a rate taken at every packet swings by the
        // reordering depth. The rate is taken when a packet moves past the latest
        // presentation time: every picture shown up to that time has then arrived, so the
        // packets before this one cover exactly the span from the first to the latest.
        // Without reordering that is every packet, measured over its predecessors.
        if (pts <= latest) {
            continue;
        }
        const avTime span = av_sat_sub64(latest, state.first);
        const int32_t covered = state.packets - 1;
        if (span == 0) {
            continue;
        }
        if (packet->GetMediaType() != MEDIA_TYPE_VIDEO || covered < MIN_PACKETS) {
            continue;
        }
        AVStream* stream = StreamAt(index);
        if (stream == nullptr) {
            continue;
        }

        // Frames per second over the span, to the nearest integer. Timestamps running
        // backwards measure nothing.
        const int64_t rate =
            span > 0 ? av_rescale(covered - 1, 1000000, span) : std::numeric_limits<int64_t>::min();
        repeats = rate == lastRate ? repeats + 1 : 0;
        if (rate <= MAX_IGNORED_RATE) {
            // Start counting again from the same first timestamp, so that the next
            // measurement covers a longer span.
            state.packets = 1;  // the packet in hand, beyond the span just measured
            lastRate = rate;
            continue;
        }
        lastRate = rate;
        if (span < MIN_COMPARED_SPAN) {
            continue;
        }
        if (AgreesWithDeclaredRate(rate, stream)) {
            return;
        }
        if (span > TRUSTED_SPAN || repeats >= TRUSTED_REPEATS) {
            ReplaceFrameRate(index, rate);
            return;
        }
    }

    // The data ended before any measurement settled the question: the clip is shorter
    // than the trusted span and its measurements never repeated often enough. The whole
    // clip has been read, so its own timestamp range measures the rate; without this a
    // short clip keeps a declared rate like 1000/1 that its timestamps plainly contradict.
    for (Index index = 0; index < states.size(); ++index) {
        const StreamState& state = states[index];
        AVStream* stream = StreamAt(index);
        const avTime span = av_sat_sub64(state.highest, state.lowest);
        if (stream == nullptr || !IsFrameRateMeasurable(stream) ||
            state.timedPackets < MIN_PACKETS || span < MIN_COMPARED_SPAN) {
            continue;
        }
        const int64_t rate = av_rescale(state.timedPackets - 1, 1000000, span);
        if (rate > MAX_IGNORED_RATE && !AgreesWithDeclaredRate(rate, stream)) {
            ReplaceFrameRate(index, rate);
        }
    }
}

bool ParserFF::AgreesWithDeclaredRate(int64_t rate, const AVStream* stream) {
    const int64_t percent = PercentOfDeclared(rate, DeclaredFrameRate(stream));
    if (percent >= 91 && percent <= 109) {
        return true;
    }
    // Interlaced material is often declared by its frame rate while every field is a
    // packet of its own.
    return percent >= 191 && percent <= 209 && stream->codecpar->field_order > AV_FIELD_PROGRESSIVE;
}

AVStream* ParserFF::StreamAt(Index index) const {
    AVFormatContext* ctx = m_formatContext.get();
    if (ctx == nullptr || index >= ctx->nb_streams) {
        return nullptr;
    }
    return ctx->streams[index];
}

void ParserFF::ReplaceFrameRate(Index index, int64_t rate) {
    AVStream* stream = StreamAt(index);
    if (stream == nullptr) {
        return;
    }
    const int measured = static_cast<int>(std::min<int64_t>(rate, std::numeric_limits<int>::max()));
    VLOG(31) << "[" << index << "] declared frame rate " << stream->avg_frame_rate.num << "/"
             << stream->avg_frame_rate.den << " replaced by the measured " << measured;
    stream->avg_frame_rate = AVRational{measured, 1};
}

}  // namespace Quilex::Proc
