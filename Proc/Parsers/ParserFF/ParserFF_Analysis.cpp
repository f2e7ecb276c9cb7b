// The open-time analysis: probing, stream bookkeeping, container repairs, and the
// decision whether the container's duration can be trusted (the measuring itself, and
// the rules for files cut short, have files of their own).
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/BitrateSharing.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// An FLV file above this size whose streams carry no durations keeps its header's
// duration: measuring it would read too much, and large FLV writers fill the header in.
// Up to it, an FLV or ASF duration far from its size over its bitrate is measured.
constexpr int64_t LARGE_FLASH_VIDEO_BYTES = 30000000;
// How far (microseconds) a declared duration may lie from the file's size over its
// bitrate before it is doubted.
constexpr avTime DECLARED_DURATION_TOLERANCE = 5000000;
// Stream durations that add up to less than a second are not trusted (a header written
// before the media, a single frame): the duration is measured instead.
constexpr avTime MIN_TRUSTED_STREAM_DURATION = 1000000;

// |a - b| for any two values, an unknown duration (AV_NOPTS_VALUE) included.
uint64_t Distance(int64_t a, int64_t b) {
    return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                 : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

// Below this many bits per second no audio or video codec carries a stream (the same
// floor under which a stream's declared bitrate counts as missing).
constexpr int64_t MIN_PLAUSIBLE_BITRATE = MIN_PLAUSIBLE_STREAM_BITRATE;

// True when the first audio frames of an MPEG audio file differ in size by more than
// the one padding byte a constant-rate stream adds now and then: the file is
// variable-rate. Reads a few packets from where the demuxer stands.
bool HasVariableFrameSizes(AVFormatContext* ctx) {
    constexpr int SAMPLED_FRAMES = 64;
    FF::PacketPtr packet(av_packet_alloc());
    int smallest = -1;
    int largest = -1;
    for (int read = 0; packet && read < SAMPLED_FRAMES && ReadNextPacket(ctx, packet.get()) >= 0;) {
        const int s = packet->stream_index;
        if (s < 0 || static_cast<unsigned>(s) >= ctx->nb_streams ||
            ctx->streams[s]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        ++read;
        smallest = smallest < 0 ? packet->size : std::min(smallest, packet->size);
        largest = std::max(largest, packet->size);
    }
    return largest - smallest > 1;
}

// True when some stream is audio, or video other than a cover picture, of a known codec
// (a stream whose codec probing could not name promises no data to read).
bool HasTimedAudioOrVideo(const AVFormatContext* ctx) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st || !st->codecpar || st->codecpar->codec_id == AV_CODEC_ID_NONE) {
            continue;
        }
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO ||
            (type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParserFF::OpenBudgetSpent() {
    if (m_openBudget.WasSpent()) {
        return true;
    }
    if (!m_openBudget.IsSpent(m_formatContext.get())) {
        return false;
    }
    LOG(WARNING) << "Opening stopped at its budget (" << m_settings.maxOpenBytes << " bytes, "
                 << m_settings.maxOpenSeconds << " s): the rest of the analysis is skipped";
    return true;
}

bool ParserFF::FindStreamInfo() {
    AVFormatContext* ctx = m_formatContext.get();
    m_openBudget = OpenBudget(m_settings.maxOpenBytes, m_settings.maxOpenSeconds);
    m_durationEstimated = false;
    m_invalidStreamIds = false;
    if (m_formatName == Conf::IFormatFile::FORMAT_MP4) {
        DetectM4PDRM();
    }

    // libavformat cannot find the parameters of JPEG 2000 in MXF; probing it would only
    // read the whole file to fail.
    if (m_container.Is(ContainerKind::MXF) && IsCodecFound(ctx, AV_CODEC_ID_JPEG2000)) {
        VLOG(11) << "Error: could not find codec parameters";
        return false;
    }

    int result = 0;
    do {
        result = avformat_find_stream_info(ctx, nullptr);
    } while (result == AVERROR(EAGAIN));
    if (result < 0) {
        VLOG(11) << "Error: could not find codec parameters";
        return false;
    }

    if (m_container.Is(ContainerKind::QuickTime)) {
        SpanTheTracks();
    }
    m_streamCount = ctx->nb_streams;
    EnsureStreamTables(m_streamCount);
    for (StreamState& state : m_streams) {
        state.reading.palette.clear();
        state.reading.firstPacketSeen = false;
    }
    AnalyseStreamIds();

    if (m_container.Is(ContainerKind::TransportStream)) {
        m_shiftsDecodingTimes = true;
    }
    // (A DVD title's navigation packets belong to it: its parser keeps the timeline.)
    if (m_container.Is(ContainerKind::ProgramStream) && !m_container.chaptersInPackets &&
        !m_extension) {
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* st = ctx->streams[i];
            if (st && st->codecpar && st->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
                st->codecpar->codec_id == AV_CODEC_ID_DVD_NAV) {
                LOG(WARNING) << "An MPEG program stream with DVD navigation packets in a file "
                                "not named .vob, .dat or .vro: read as DVD video";
                m_container.chaptersInPackets = true;
                m_container.seeksByBytes = true;
                break;
            }
        }
    }

    NoteOpeningPackets();

    const auto detectChaptersOrDuration = [this] {
        if (m_extension) {
            m_extension->CompleteStreams();
        } else if (HasVOBChapters()) {
            DetectVOBChapters();
        } else {
            DetectOtherInfo();
        }
    };
    const auto alignStartTimes = [this] {
        const FirstPackets firstPackets = GetFirstPackets();
        // Past the budget no first packets are read again: that none came is no sign
        // that the source has none. (Reading them may have opened the source again:
        // the context is taken anew.)
        if (firstPackets.empty() && HasTimedAudioOrVideo(m_formatContext.get()) &&
            !m_openBudget.WasSpent()) {
            RefuseUnreadable();
        }
        if (m_container.Is(ContainerKind::ProgramStream)) {
            RepairProgramStreamStartTimes(firstPackets);
        }
        DetectTimeShift(firstPackets);
        RebaseDeclaredDuration();
        GetFirstPacketExtradata(firstPackets);
        NoteInitialPadding(firstPackets);
        RateRawVideoByItsPackets(firstPackets);
    };
    // Animated PNG start times are only known once its chapters or durations are.
    if (!m_container.Is(ContainerKind::APNG)) {
        alignStartTimes();
        detectChaptersOrDuration();
    } else {
        detectChaptersOrDuration();
        alignStartTimes();
    }

    DetectFPS();

    ctx = m_formatContext.get();  // rewinding a compressed SWF reopens it
    if (ctx->duration == 0) {
        VLOG(11) << "Can't determine duration of clip!";
        const std::string path = m_path.utf8string();
        const std::string project =
            path.find("TarnwickProject") != std::string::npos ? "TarnwickProject" : "";
        TrackException("Can't determine duration of clip " + project + LowerExtension(), path);
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_DURATION_NOT_DETECTED)
                                      << Core::TagFilename(path) << TagMuxerID(m_formatName)
                                      << TagStreamIndex(m_streamCount),
                    "Can't detect file duration");
    }

    DetectBitrate();
    if (!IsCompressedSWF()) {
        avformat_flush(ctx);
    }
    Seek(GetSeekStream(), 0);
    return true;
}

void ParserFF::RefuseUnreadable() const {
    // The header describes streams whose data is not there (a cut download whose sample
    // table points past the end): nothing could be delivered, and every later seek or read
    // would fail without saying why.
    const std::string message = "Can't read file: none of its packets can be read";
    const std::string path = m_path.utf8string();
    TrackException(message + " " + LowerExtension(), path);
    Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                  << Core::TagFilename(path) << TagMuxerID(m_formatName)
                                  << TagStreamIndex(m_streamCount),
                message + " (the data its header describes is missing or lies past the end)");
}

void ParserFF::AnalyseStreamIds() {
    const AVFormatContext* ctx = m_formatContext.get();
    std::set<int> ids;
    // Per media type: its first stream and its streams flagged default.
    std::map<int, unsigned> firstOfType;
    std::map<int, std::vector<unsigned>> defaultsOfType;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st) {
            continue;
        }
        ids.insert(st->id);
        if (st->id == -1) {
            m_invalidStreamIds = true;
        }
        if (!st->codecpar) {
            continue;
        }
        const int type = st->codecpar->codec_type;
        firstOfType.emplace(type, i);
        if (st->disposition & AV_DISPOSITION_DEFAULT) {
            defaultsOfType[type].push_back(i);
        }
    }

    EnsureStreamTables(m_streamCount);
    for (StreamState& state : m_streams) {
        state.main = false;
    }
    for (const auto& [type, first] : firstOfType) {
        const auto defaults = defaultsOfType.find(type);
        if (defaults == defaultsOfType.end()) {
            m_streams[first].main = true;
            continue;
        }
        for (unsigned i : defaults->second) {
            m_streams[i].main = true;
        }
    }

    if (ids.size() != m_streamCount) {
        m_invalidStreamIds = true;
        LOG(INFO) << "Source has one more invalid streams with wrong ID";
    }
}

void ParserFF::RepairProgramStreamStartTimes(const FirstPackets& firstPackets) {
    // A program stream's start time can lie after its first decoding time (B-frames
    // reordered ahead of the first presentation): start at the first dts instead.
    // libavformat keeps its own first dts private; the first packet's dts is the same
    // value, read from the start of the source.
    AVFormatContext* ctx = m_formatContext.get();
    for (const auto& packet : firstPackets) {
        if (!packet || packet->stream_index < 0 ||
            static_cast<unsigned>(packet->stream_index) >= ctx->nb_streams) {
            continue;
        }
        AVStream* st = ctx->streams[packet->stream_index];
        if (st && packet->dts != AV_NOPTS_VALUE && st->start_time != AV_NOPTS_VALUE &&
            packet->dts < st->start_time) {
            st->start_time = packet->dts;
        }
    }
}

avTime ParserFF::FindOverallStreamDuration() {
    AVFormatContext* ctx = m_formatContext.get();

    // Raw H.264 surveillance recordings carry no timestamps worth trusting: add up the
    // packet durations of the whole file.
    if (m_container.timestampsMadeUp && av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
        avTime total = 0;
        FF::PacketPtr packet(av_packet_alloc());
        int64_t reachedByte = 0;
        bool stopped = false;
        for (int read = 0;
             packet && !(stopped = read >= MIN_MEASURED_PACKETS && OpenBudgetSpent()) &&
             ReadNextPacket(ctx, packet.get()) >= 0;
             ++read) {
            reachedByte = std::max(reachedByte, packet->pos);
            const int s = packet->stream_index;
            if (packet->duration != AV_NOPTS_VALUE && s >= 0 &&
                static_cast<unsigned>(s) < ctx->nb_streams) {
                const avTime duration =
                    stream_to_global(packet->duration, ctx->streams[s]->time_base);
                if (duration != AV_NOPTS_VALUE) {  // unknown in an invalid time base
                    total = av_sat_add64(total, duration);
                }
            }
        }
        if (!stopped) {
            return total;
        }
        m_durationEstimated = true;
        if (total > 0) {
            return ExtrapolateToWholeSource(total, reachedByte, GetSize());
        }
        // Stopped before any packet: the streams' own durations are the estimate.
    }

    const int best = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (ctx->nb_streams == 0) {
        return UNKNOWN_DURATION;
    }
    std::vector<avTime> durations;
    std::vector<avTime> eventSounds;
    // Streams the demuxer created after probing are neither described nor delivered: they
    // have no say in the file's duration.
    const unsigned described = std::min(m_streamCount, ctx->nb_streams);
    for (unsigned i = 0; i < described; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st || !st->codecpar) {
            continue;
        }
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && best >= 0 && static_cast<int>(i) != best) {
            continue;
        }
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO &&
            type != AVMEDIA_TYPE_SUBTITLE) {
            continue;
        }
        // Cover art is one picture, not a timeline: its "duration" of a single packet
        // would become the file's shortest stream.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            continue;
        }
        if (st->duration == AV_NOPTS_VALUE) {
            continue;
        }
        const avTime d = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
        if (d < 1) {
            continue;
        }
        StateGrownTo(i).declaredDuration = d;
        // An SWF event sound is a clip the movie plays at some frame: its length is its
        // own, not the movie's, which the streamed sound and the video tell.
        (IsSWFEventSound(i) ? eventSounds : durations).push_back(d);
    }
    if (durations.empty()) {
        durations = std::move(eventSounds);  // a movie of event sounds only
    }
    if (durations.empty()) {
        return UNKNOWN_DURATION;
    }
    m_minStreamDuration = *std::min_element(durations.begin(), durations.end());
    m_maxStreamDuration = *std::max_element(durations.begin(), durations.end());
    switch (m_settings.overallDurationMode) {
        case 0:
            return m_minStreamDuration;
        case 1:
            return m_maxStreamDuration;
        default:
            return UNKNOWN_DURATION;
    }
}

int64_t ParserFF::EstimateTotalBitrate(bool& fix, bool& useOverall) const {
    const AVFormatContext* ctx = m_formatContext.get();
    int64_t total = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st || !st->codecpar) {
            continue;
        }
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO && par->bit_rate == MPEG1_VBR_BITRATE) {
            // A variable-rate MPEG-1 stream tells nothing about the size per second.
            fix = true;
            useOverall = false;
            break;
        }
        if (par->bit_rate != 0) {
            total = av_sat_add64(total, par->bit_rate);  // declared rates may be absurd
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            total += 128000;
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0) {
            const double fps = st->avg_frame_rate.den == 0 ? 25.0 : av_q2d(st->avg_frame_rate);
            total += Conf::GetDefaultVideoBitrate(CodecIDToTextID(par->codec_id), par->width,
                                                  par->height, fps, 0xFFFFFFFF);
        }
    }
    return total;
}

bool ParserFF::DetectOtherInfo() {
    LimitDurationsToTheSamplesInTheFile();
    AVFormatContext* ctx = m_formatContext.get();
    const int64_t size = static_cast<int64_t>(GetSize());
    const avTime overall = FindOverallStreamDuration();
    const avTime d = ctx->duration;

    const bool invalid = d < 1 || d > UNKNOWN_DURATION;
    // Large FLV files without stream durations: their header duration is the best there is.
    if (overall >= UNKNOWN_DURATION && m_container.Is(ContainerKind::FlashVideo) &&
        size > LARGE_FLASH_VIDEO_BYTES && !invalid) {
        return true;
    }
    bool fix = invalid;
    bool useOverall = overall < UNKNOWN_DURATION;

    // Containers whose duration is an estimate from the first frames: always measure.
    const bool mp3InWav = ctx->nb_streams == 1 && m_container.Is(ContainerKind::WAV) &&
                          ctx->streams[0]->codecpar &&
                          ctx->streams[0]->codecpar->codec_id == AV_CODEC_ID_MP3;
    // An MPEG audio file without a frame count (no Xing, Info or VBRI header) gets a
    // duration extrapolated from its first frame's bitrate: exact at a constant rate,
    // wrong for a variable-rate one, which a few frames of different sizes reveal.
    const bool variableRateMp3 = m_container.Is(ContainerKind::MP3) &&
                                 ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE &&
                                 HasVariableFrameSizes(ctx);
    // An MP3 frame count (Xing, VBRI) or an AIFF data size is the header's, written for
    // the whole file: a cut file keeps it. At the stream's average bitrate the bytes that
    // are there last much less: measure what is there.
    const bool cutAudio =
        (m_container.Is(ContainerKind::MP3) || m_container.Is(ContainerKind::AIFF)) &&
        IsCutShortOfItsDuration(size, d);
    if (m_container.Is(ContainerKind::ADTS) || mp3InWav || variableRateMp3 || cutAudio ||
        m_container.Is(ContainerKind::ShockwaveFlash)) {
        fix = true;
        useOverall = false;
    }

    // A duration over which the file's bytes give its audio and video less than 100 bits
    // per second is not this file's duration: libavformat reports days for fragmented
    // MP4 files without a fragment-duration box, with stream durations just as wrong.
    // Measure instead. (Subtitle-only sources are legitimately that sparse.)
    if (size > 0 && !invalid && !m_container.pictures && HasTimedAudioOrVideo(ctx) &&
        av_rescale(size, 8000000, d) < MIN_PLAUSIBLE_BITRATE) {
        fix = true;
        useOverall = false;
    }

    const int64_t streamsBitrate = EstimateTotalBitrate(fix, useOverall);
    if (size > 0) {
        const int64_t rate = std::max(streamsBitrate, ctx->bit_rate);
        int64_t estimate = 0;
        if (rate == 0) {
            fix = true;
        } else {
            estimate = av_rescale(8000000, size, rate);
        }
        if (m_container.durationFromByteRate) {
            ctx->duration = estimate;
            return true;
        }
        if (Distance(estimate, d) > DECLARED_DURATION_TOLERANCE) {
            if (!useOverall && !fix && m_container.Is(ContainerKind::FlashVideo)) {
                fix = true;
            }
            if (size <= LARGE_FLASH_VIDEO_BYTES &&
                (m_container.Is(ContainerKind::FlashVideo) || m_container.Is(ContainerKind::ASF))) {
                fix = true;
                useOverall = false;
            }
        }
    }

    if (overall < MIN_TRUSTED_STREAM_DURATION && !m_container.Is(ContainerKind::ImageSequence)) {
        fix = true;
        useOverall = false;
    }

    if (!fix) {
        return true;
    }
    if (useOverall) {
        ctx->duration = overall;
    } else {
        DetectDurationManually();
    }
    return true;
}

}  // namespace Quilex::Proc
