// The open-time analysis: probing, stream bookkeeping, container repairs, and the
// decision whether the container's duration can be trusted.
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/AudioFrameWalk.h"
#include "Proc/Parsers/ParserFF/BitrateSharing.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// An EBML variable-size number at `at`: its value, with `length` set to its size in
// bytes; -1 for an invalid one or for "unknown", all value bits set.
int64_t ReadEBMLNumber(const uint8_t* data, size_t size, size_t at, size_t& length) {
    if (at >= size || data[at] == 0) {
        return -1;
    }
    length = static_cast<size_t>(__builtin_clz(data[at]) - 23);  // leading zeros + 1
    if (at + length > size) {
        return -1;
    }
    uint64_t value = data[at] & (0xFFu >> length);
    bool allOnes = value == (0xFFu >> length);
    for (size_t i = 1; i < length; ++i) {
        value = (value << 8) | data[at + i];
        allOnes = allOnes && data[at + i] == 0xFF;
    }
    return allOnes ? -1 : static_cast<int64_t>(value);
}

// Where the Segment of a Matroska file ends by its own size, read from the first bytes;
// -1 when it does not say (a live file) or the header cannot be read.
int64_t MatroskaSegmentEnd(AVIOContext* pb) {
    constexpr uint8_t EBML_ID[] = {0x1A, 0x45, 0xDF, 0xA3};
    constexpr uint8_t SEGMENT_ID[] = {0x18, 0x53, 0x80, 0x67};
    uint8_t head[256];
    if (avio_seek(pb, 0, SEEK_SET) != 0) {
        return -1;
    }
    const int got = avio_read(pb, head, sizeof head);
    if (got < 12 || std::memcmp(head, EBML_ID, 4) != 0) {
        return -1;
    }
    const size_t size = static_cast<size_t>(got);
    size_t length = 0;
    const int64_t headerSize = ReadEBMLNumber(head, size, 4, length);
    if (headerSize < 0 || static_cast<uint64_t>(headerSize) > size) {
        return -1;
    }
    const size_t segment = 4 + length + static_cast<size_t>(headerSize);
    if (segment + 4 > size || std::memcmp(head + segment, SEGMENT_ID, 4) != 0) {
        return -1;
    }
    const int64_t segmentSize = ReadEBMLNumber(head, size, segment + 4, length);
    return segmentSize < 0 ? -1 : av_sat_add64(segment + 4 + length, segmentSize);
}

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
// Up to about this size a source whose packets carry no pts is measured by the ends its
// packets reach.
constexpr int64_t UNTIMED_MEASURE_MAX_BYTES = 10000000;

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
    for (int read = 0;
         packet && read < SAMPLED_FRAMES && av_read_frame_fixed(ctx, packet.get()) >= 0;) {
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

// A measurement that stops at the open budget reads at least this many packets, so that
// there is something to extrapolate from.
constexpr int MIN_MEASURED_PACKETS = 64;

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
    m_palettes.assign(m_streamCount, {});
    EnsureStreamTables(m_streamCount);
    AnalyseStreamIds();
    m_firstPacketSeen.assign(m_streamCount, false);

    if (m_container.Is(ContainerKind::TransportStream)) {
        m_tsDtsShift.resize(m_streamCount, 0);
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

    m_mainStreams.assign(std::max<size_t>(m_mainStreams.size(), m_streamCount), false);
    for (const auto& [type, first] : firstOfType) {
        const auto defaults = defaultsOfType.find(type);
        if (defaults == defaultsOfType.end()) {
            m_mainStreams[first] = true;
            continue;
        }
        for (unsigned i : defaults->second) {
            m_mainStreams[i] = true;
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
             av_read_frame_fixed(ctx, packet.get()) >= 0;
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
        m_streamDurations[i] = d;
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
    BreakingOffReadsPastTheBudget([&] {
        if (!cuesPastTheEnd) {
            end = MeasureContentEnd();
        } else if (av_seek_frame(ctx, stream,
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
           av_read_frame_fixed(ctx, packet.get()) >= 0) {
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
         packet && read < FIRST_FRAME_SEARCH_PACKETS && av_read_frame_fixed(ctx, packet.get()) >= 0;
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
        st->duration = end - (i < m_timeShift.size() ? m_timeShift[i] : 0);
    }
    const avTime overall = FindOverallStreamDuration();
    ctx->duration = overall == UNKNOWN_DURATION ? 0 : overall;
}

}  // namespace Quilex::Proc
