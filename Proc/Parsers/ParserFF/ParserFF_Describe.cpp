// Stream descriptions: what libavformat knows of a stream, completed with what the
// parser learned while opening (corrected bitrates, first-packet extradata, durations,
// main streams), turned into the host's video, audio and subtitle descriptions.
#include <glog/logging.h>

#include <boost/rational.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "Host/Core/Exception.h"
#include "Host/Core/PrintableText.h"

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Compat.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "Proc/Parsers/ParserFF/CodingFacts.h"
#include "Proc/Parsers/ParserFF/ColourFacts.h"
#include "Proc/Parsers/ParserFF/Dispositions.h"
#include "Proc/Parsers/ParserFF/FrameRateMode.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecSubtitle;
using Conf::IFormatCodecVideo;

// Frame rates above this are timestamp artefacts (millisecond time bases, variable
// frame rate), not rates any encoder downstream can use.
constexpr unsigned MAX_FRAME_RATE = 240;
constexpr int MAX_AUDIO_CHANNELS = 16;

// The visible picture size coded in the first SPS of Annex B extradata; (0, 0) when it
// cannot be decoded.
std::pair<uint32_t, uint32_t> GetHEVCFrameSize(const SP<const IBlob>& extradata) {
    if (!extradata || extradata->GetDataConst() == nullptr || extradata->GetSize() == 0) {
        return {0, 0};
    }
    try {
        CodecParsers::HEVC_SPS sps;
        CodecParsers::HEVCDecodeSPS(extradata->GetDataConst(), extradata->GetSize(), sps);
        const auto [width, height] = sps.GetVisibleSize();
        return {width, height};
    } catch (const std::exception& e) {
        VLOG(11) << "HEVC SPS in the extradata cannot be decoded: " << e.what();
        return {0, 0};
    }
}

// The pixel format that the first SPS of H.264 extradata (avcC or Annex B) implies;
// AV_PIX_FMT_NONE when it cannot tell.
AVPixelFormat GetAVCPixelFormat(const SP<const IBlob>& extradata) {
    if (!extradata || extradata->GetDataConst() == nullptr || extradata->GetSize() == 0) {
        return AV_PIX_FMT_NONE;
    }
    CodecParsers::SPS_decoded sps;
    try {
        CodecParsers::DecodeSPS(extradata->GetDataConst(), extradata->GetSize(), sps);
    } catch (const std::exception& e) {
        VLOG(11) << "H.264 SPS in the extradata cannot be decoded: " << e.what();
        return AV_PIX_FMT_NONE;
    }
    // chroma_format_idc: 3 is 4:4:4, 2 is 4:2:2, 1 (and monochrome 0) decode as 4:2:0.
    static constexpr AVPixelFormat formats[3][3] = {
        {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUV444P9LE, AV_PIX_FMT_YUV422P9LE, AV_PIX_FMT_YUV420P9LE},
        {AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P10LE},
    };
    if (sps.bit_depth_luma_minus8 > 2) {
        return AV_PIX_FMT_NONE;
    }
    const int column = sps.chroma_format_idc == 3 ? 0 : sps.chroma_format_idc == 2 ? 1 : 2;
    return formats[sps.bit_depth_luma_minus8][column];
}

// The encoder profile closest to the source's, for a host that re-encodes to H.264.
const std::string& X264ProfileOf(int profile) {
    switch (profile) {
        case FF::Profile::H264_MAIN:
            return IFormatCodecVideo::TAG_X264_PROFILE_MAIN;
        case FF::Profile::H264_HIGH:
            return IFormatCodecVideo::TAG_X264_PROFILE_HIGH;
        case FF::Profile::H264_HIGH_10:
        case FF::Profile::H264_HIGH_10_INTRA:
            return IFormatCodecVideo::TAG_X264_PROFILE_HIGH10;
        case FF::Profile::H264_HIGH_422:
        case FF::Profile::H264_HIGH_422_INTRA:
            return IFormatCodecVideo::TAG_X264_PROFILE_HIGH422;
        case FF::Profile::H264_HIGH_444:
        case FF::Profile::H264_HIGH_444_INTRA:
        // High 4:4:4 Predictive replaced High 4:4:4 in the standard; it is what x264
        // writes for 4:4:4, and a baseline encoder cannot take such a source.
        case FF::Profile::H264_HIGH_444_PREDICTIVE:
            return IFormatCodecVideo::TAG_X264_PROFILE_HIGH444;
        default:
            return IFormatCodecVideo::TAG_X264_PROFILE_BASELINE;
    }
}

void SetAACQuilexProfileFromFFProfile(const SP<IFormatCodecAudio>& desc,
                                      const AVCodecParameters* par) {
    const std::string* name = nullptr;
    switch (par->profile) {
        case FF::Profile::AAC_MAIN:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_MAIN;
            break;
        case FF::Profile::AAC_LOW:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_LOW;
            break;
        case FF::Profile::AAC_SSR:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_SSR;
            break;
        case FF::Profile::AAC_LTP:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_LTP;
            break;
        case FF::Profile::AAC_HE:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_HE;
            break;
        case FF::Profile::AAC_LD:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_LD;
            break;
        case FF::Profile::AAC_HE_V2:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_HE_V2;
            break;
        case FF::Profile::AAC_ELD:
            name = &IFormatCodecAudio::TAG_AAC_PROFILE_ELD;
            break;
        default:
            return;  // an unknown profile and the rarer object types
    }
    desc->Properties().SetChildT(IFormatCodec::TAG_PROFILE, *name);
}

// The frame rate to describe: the average, else the base rate, else the time base's
// tick rate, else PAL's; capped at MAX_FRAME_RATE. Not reduced.
std::pair<unsigned, unsigned> FrameRateOf(const AVStream* stream) {
    unsigned num = 25;
    unsigned den = 1;
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
        num = stream->avg_frame_rate.num;
        den = stream->avg_frame_rate.den;
    } else if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0) {
        num = stream->r_frame_rate.num;
        den = stream->r_frame_rate.den;
    } else if (stream->time_base.num > 0 && stream->time_base.den > 0) {
        num = stream->time_base.den;
        den = stream->time_base.num;
    }
    if (num / den > MAX_FRAME_RATE) {
        return {MAX_FRAME_RATE, 1};
    }
    return {num, den};
}

// The clockwise rotation in whole degrees that a player applies when showing the
// picture. A "rotate" tag (written by older muxers and by Matroska taggers) is an
// integer in degrees, clockwise; an unusable one counts as 0. Without a tag, MP4 and
// MOV carry a display matrix, whose angle libavutil reports counter-clockwise: a phone
// held upright records a matrix of -90 degrees, reported here as 90 like the tag did.
// The stream's display matrix as text, "" when it has none.
std::string DisplayMatrixOf(const AVStream* stream) {
    const AVPacketSideData* matrix = FF::FindStreamSideData(*stream, AV_PKT_DATA_DISPLAYMATRIX);
    if (matrix == nullptr || matrix->data == nullptr || matrix->size < 9 * sizeof(int32_t)) {
        return "";
    }
    int32_t values[9];
    std::memcpy(values, matrix->data, sizeof(values));
    std::string text;
    for (int32_t value : values) {
        text += (text.empty() ? "" : " ") + std::to_string(value);
    }
    return text;
}

double RotationOf(const AVStream* stream) {
    const std::string tag = GetMetadata(stream->metadata, "rotate");
    if (!tag.empty()) {
        int degrees = 0;
        const char* begin = tag.data() + (tag[0] == '+' ? 1 : 0);
        const char* end = tag.data() + tag.size();
        const auto [last, error] = std::from_chars(begin, end, degrees);
        if (error != std::errc() || last != end) {
            LOG(WARNING) << "Stream " << stream->index << ": rotate tag \""
                         << Core::PrintableText(tag) << "\" is not an integer; no rotation assumed";
            return 0.0;
        }
        return degrees;
    }
    const AVPacketSideData* matrix = FF::FindStreamSideData(*stream, AV_PKT_DATA_DISPLAYMATRIX);
    if (matrix == nullptr || matrix->data == nullptr || matrix->size < 9 * sizeof(int32_t)) {
        return 0.0;
    }
    const double counterClockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix->data));
    if (std::isnan(counterClockwise)) {
        return 0.0;  // a degenerate matrix has no angle
    }
    double clockwise = std::round(-counterClockwise);
    clockwise = std::fmod(clockwise, 360.0);
    if (clockwise < 0) {
        clockwise += 360.0;
    }
    return clockwise == 0.0 ? 0.0 : clockwise;  // no "-0"
}

}  // namespace

SP<const Conf::IFormatCodec> ParserFF::GetStreamExtInfo(Index stream) const {
    const AVFormatContext* ctx = m_formatContext.get();
    if (ctx == nullptr) {
        return nullptr;
    }
    if (m_streams.size() < static_cast<size_t>(stream) + 1) {
        if (stream >= ctx->nb_streams || ctx->streams[stream] == nullptr) {
            return IFormatCodec::CreateUndefined();
        }
        m_streams.resize(static_cast<size_t>(stream) + 1);
    }
    SP<const IFormatCodec>& slot = m_streams[stream].description;
    if (!slot) {
        slot = GetFormatCodec(stream);
    }
    return slot;
}

SP<Conf::IFormatCodec> ParserFF::GetFormatCodec(Index index) const {
    const AVFormatContext* ctx = m_formatContext.get();
    if (ctx == nullptr || index >= ctx->nb_streams || ctx->streams[index] == nullptr ||
        ctx->streams[index]->codecpar == nullptr) {
        return IFormatCodec::CreateUndefined();
    }
    const AVStream* stream = ctx->streams[index];
    SP<IFormatCodec> description;
    switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            description = DescribeVideo(index, stream);
            break;
        case AVMEDIA_TYPE_AUDIO:
            description = DescribeAudio(index, stream);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            description = DescribeSubtitle(stream);
            break;
        default:
            break;
    }
    if (!description) {
        return IFormatCodec::CreateUndefined();
    }
    CompleteDescription(index, stream, description);
    return description;
}

SP<Conf::IFormatCodec> ParserFF::DescribeVideo(Index index, const AVStream* stream) const {
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_id == AV_CODEC_ID_NONE) {
        return nullptr;
    }
    unsigned width = par->width > 0 ? par->width : 0;
    unsigned height = par->height > 0 ? par->height : 0;
    auto pixelFormat = static_cast<AVPixelFormat>(par->format);
    const bool hasExtradata = par->extradata != nullptr && par->extradata_size > 0;

    // MP4 muxers have been seen to leave the sample entry's size 0 for HEVC; the SPS in
    // the hvcC record still knows it.
    if (par->codec_id == AV_CODEC_ID_HEVC && hasExtradata && (width == 0 || height == 0)) {
        SP<const IBlob> blob = BlobFF::Create(par->extradata, par->extradata_size);
        try {
            if (blob && CodecParsers::IsHvcCHeader(par->extradata, par->extradata_size)) {
                blob = CodecParsers::HEVC_Extradata_hvcCtoAnnexB(blob);
            }
        } catch (const std::exception& e) {
            VLOG(11) << "[" << index << "] HEVC extradata cannot be read: " << e.what();
            blob = nullptr;
        }
        std::tie(width, height) = GetHEVCFrameSize(blob);
    }
    // libavformat learns the pixel format by decoding a frame, which fails for streams
    // that start without a decodable picture; the SPS in the extradata tells it too.
    // (Whether libavformat parses the stream is not asked: its parsers come and go with
    // every seek, so the answer would depend on when the description is built.)
    if (par->codec_id == AV_CODEC_ID_H264 && hasExtradata && pixelFormat == AV_PIX_FMT_NONE) {
        pixelFormat = GetAVCPixelFormat(BlobFF::Create(par->extradata, par->extradata_size));
    }

    const bool formatKnown = pixelFormat != AV_PIX_FMT_NONE || par->codec_id == AV_CODEC_ID_HEVC ||
                             par->codec_id == AV_CODEC_ID_MJPEG;
    if (width == 0 || height == 0 || !formatKnown) {
        return nullptr;
    }

    int64_t aspectNum = 0;
    int64_t aspectDen = 0;
    GetStreamAspect(stream, &aspectNum, &aspectDen);
    const auto [rateNum, rateDen] = FrameRateOf(stream);

    SP<IFormatCodecVideo> video = IFormatCodecVideo::Create();
    Core::Property& properties = video->Properties();
    properties.SetChildT(IFormatCodec::TAG_CODEC_ID, CodecIDToTextID(par->codec_id));
    properties.SetChildT(IFormatCodec::TAG_FOURCC, static_cast<int64_t>(par->codec_tag));
    const StreamState* state = StateOf(index);
    properties.SetChildT(IFormatCodec::TAG_BITRATE, state && state->correctedBitrate
                                                        ? *state->correctedBitrate
                                                        : par->bit_rate);
    video->SetPixelFormat(PixelFormatQuilexFromFFMPEGUnSafe(pixelFormat));
    video->SetFrameRate(rateNum, rateDen);
    properties.SetChildT(IFormatCodecVideo::TAG_IMAGE_FLAG, m_container.pictures);
    properties.SetChildT(IFormatCodecVideo::TAG_COVER_FLAG, IsCover(index));
    properties.SetChildT(IFormatCodecVideo::TAG_BITS_PER_PIXEL,
                         static_cast<int64_t>(par->bits_per_coded_sample));
    // Unknown and progressive are not interlaced; TT, BB, TB and BT are.
    properties.SetChildT(IFormatCodecVideo::TAG_INTERLACE_FLAG, par->field_order >= AV_FIELD_TT);
    properties.SetChildT(IFormatCodecVideo::TAG_COLOR_RANGE,
                         static_cast<int64_t>(par->color_range));
    video->InitByPixelAspect(width, height, static_cast<uint32_t>(aspectNum),
                             static_cast<uint32_t>(aspectDen));
    properties.SetChildT(IFormatCodec::TAG_LOSSLESS, true);
    Detect360Metainfo(index, video);
    properties.SetChildT(IFormatCodecVideo::TAG_ROTATION, RotationOf(stream));
    if (const std::string matrix = DisplayMatrixOf(stream); !matrix.empty()) {
        properties.SetChildT(IFormatCodecVideo::TAG_DISPLAY_MATRIX, matrix);
    }
    properties.SetChildT(IFormatCodecVideo::TAG_FPS_ESTIMATED, FrameRateIsEstimated(*stream));
    if (m_container.Is(ContainerKind::QuickTime)) {
        DescribeFrameRateMode(*stream, *video);  // its index holds every picture's time
    }
    video->SetLanguage(GetMetadata(stream->metadata, "language"));
    DescribeColourFacts(*stream, *video);
    return video;
}

SP<Conf::IFormatCodec> ParserFF::DescribeAudio(Index index, const AVStream* stream) const {
    const AVCodecParameters* par = stream->codecpar;
    const int channels = ChannelCountOf(par);
    if (par->codec_id == AV_CODEC_ID_NONE || channels > MAX_AUDIO_CHANNELS ||
        par->sample_rate <= 0) {
        return nullptr;
    }
    SP<IFormatCodecAudio> audio = IFormatCodecAudio::Create();
    Core::Property& properties = audio->Properties();
    audio->SetCodecID(CodecIDToTextID(par->codec_id));
    properties.SetChildT(IFormatCodec::TAG_FOURCC, static_cast<int64_t>(par->codec_tag));
    properties.SetChildT(IFormatCodec::TAG_BITRATE, GetAudioBitrate(par));
    properties.SetChildT(IFormatCodecAudio::TAG_SAMPLE_RATE,
                         static_cast<int64_t>(par->sample_rate));
    audio->SetSampleFormat(SampleFormatQuilexFromFFMPEG(par->format));
    if (par->bits_per_coded_sample != 0) {
        properties.SetChildT(IFormatCodecAudio::TAG_BITS_PER_SAMPLE,
                             static_cast<int64_t>(par->bits_per_coded_sample));
    }
    audio->SetLanguage(GetMetadata(stream->metadata, "language"));
    properties.SetChildT(IFormatCodecAudio::TAG_FRAME_SIZE, static_cast<int64_t>(par->frame_size));
    audio->SetBlockAlignment(par->block_align);
    properties.SetChildT(IFormatCodecAudio::TAG_INITIAL_PADDING, InitialPaddingOf(index, par));

    // A layout the container names wins; otherwise the usual one for the channel count.
    const uint64_t mask = ChannelMaskOf(par);
    Conf::ChannelLayout layout =
        mask != 0 ? ChannelLayoutQuilexFromFFMPEG(mask) : Conf::LayoutRecord::Find(channels).layout;
    // A stereo down-mix plays as plain stereo.
    if (layout == Conf::ChannelLayout::STEREO_DOWNMIX) {
        layout = Conf::ChannelLayout::STEREO;
    }
    audio->SetChannelLayout(layout);
    properties.SetChildT(IFormatCodec::TAG_LOSSLESS, true);
    if (par->codec_id == AV_CODEC_ID_AAC) {
        SetAACQuilexProfileFromFFProfile(audio, par);
    }
    return audio;
}

SP<Conf::IFormatCodec> ParserFF::DescribeSubtitle(const AVStream* stream) const {
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_id == AV_CODEC_ID_NONE) {
        return nullptr;
    }
    // Packet times of a stream without a valid time base cannot be converted.
    if (stream->time_base.den == 0) {
        LOG(WARNING) << "Subtitle stream " << stream->index << " has no valid time base";
        return nullptr;
    }
    SP<IFormatCodecSubtitle> subtitle = IFormatCodecSubtitle::Create();
    Core::Property& properties = subtitle->Properties();
    properties.SetChildT(IFormatCodec::TAG_CODEC_ID, CodecIDToTextID(par->codec_id));
    properties.SetChildT(IFormatCodec::TAG_FOURCC, static_cast<int64_t>(par->codec_tag));
    properties.SetChildT(IFormatCodec::TAG_BITRATE, int64_t{0});
    properties.SetChildT(IFormatCodecSubtitle::TAG_STREAM_TIMEBASE,
                         boost::rational<int64_t>(stream->time_base.num, stream->time_base.den));
    properties.SetChildT(IFormatCodec::TAG_LANGUAGE, GetMetadata(stream->metadata, "language"));
    properties.SetChildT(IFormatCodec::TAG_LOSSLESS, true);
    // Written into the stream's metadata when a text-subtitle file was opened.
    properties.SetChildT(
        IFormatCodecSubtitle::TAG_CHARSET_ENCODING,
        GetMetadata(stream->metadata, IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str()));

    // DVB subtitles are drawn for a picture size they do not carry: the video's.
    if (par->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
        AVFormatContext* ctx = m_formatContext.get();
        const int best = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best >= 0) {
            const AVCodecParameters* video = ctx->streams[best]->codecpar;
            if (video->width != 0 && video->height != 0) {
                properties.SetChildT(IFormatCodecSubtitle::TAG_DVB_WIDTH,
                                     static_cast<int64_t>(video->width));
                properties.SetChildT(IFormatCodecSubtitle::TAG_DVB_HEIGHT,
                                     static_cast<int64_t>(video->height));
            }
        }
    }
    return subtitle;
}

void ParserFF::CompleteDescription(Index index, const AVStream* stream,
                                   const SP<Conf::IFormatCodec>& description) const {
    AVFormatContext* ctx = m_formatContext.get();
    const AVCodecParameters* par = stream->codecpar;
    const int64_t streamId = m_invalidStreamIds ? stream->index : stream->id;

    // Hints for a host that re-encodes the stream with the matching encoder.
    Core::Property hints{std::string()};
    if (par->codec_id == AV_CODEC_ID_HEVC) {
        hints.SetChildT(IFormatCodec::TAG_PRESET, IFormatCodecVideo::TAG_X265_PRESET_FAST);
    } else if (par->codec_id == AV_CODEC_ID_H264) {
        hints.SetChildT(IFormatCodec::TAG_PROFILE, X264ProfileOf(par->profile));
        hints.SetChildT(IFormatCodec::TAG_PRESET, IFormatCodecVideo::TAG_X264_PRESET_FAST);
        hints.SetChildT(IFormatCodecVideo::TAG_X264_TUNE, IFormatCodecVideo::TAG_X264_TUNE_FILM);
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        hints.SetChildT("tag:v", std::to_string(par->codec_tag));
    }
    Core::Property tree = description->GetProperties();
    tree.SetChild(IFormatCodec::TAG_CODEC_OPTIONS_ENCODE, hints);
    tree.SetChildT(IFormatCodec::TAG_STREAM_ID, streamId);
    description->SetProperties(tree);

    Core::Property& properties = description->Properties();
    properties.SetChildT(IFormatCodec::TAG_BITRATE_MODE, IFormatCodec::TAG_BITRATE_MODE_CBR);

    // Whether a muxer of this container keeps parameter sets out of the packets.
    bool globalHeader = ctx->iformat != nullptr && (ctx->iformat->flags & AVFMT_GLOBALHEADER) != 0;
    if (!globalHeader) {
        // The muxer libavformat would write the file with, by its format name and the
        // file's extension.
        const std::string named = "file." + m_container.extension;
        const AVOutputFormat* muxer = av_guess_format(m_formatName.c_str(), named.c_str(), nullptr);
        globalHeader = muxer != nullptr && (muxer->flags & AVFMT_GLOBALHEADER) != 0;
    }
    properties.SetChildT(IFormatCodec::TAG_GLOBAL_HEADER, globalHeader);
    properties.SetChildT(IFormatCodec::TAG_CONTAINER_NAME,
                         std::string(ctx->iformat != nullptr ? ctx->iformat->name : ""));

    description->SetMetadata(GetMetadata(stream->metadata));
    description->SetStreamMetadata(ParseStreamMetadata(stream->metadata));

    properties.SetChildT(
        IFormatCodec::TAG_MAIN_STREAM,
        static_cast<int>(index) == av_find_best_stream(ctx, par->codec_type, -1, -1, nullptr, 0));
    properties.SetChildT(IFormatCodec::TAG_DEFAULT_STREAM, StateOf(index) && StateOf(index)->main);

    // Container extradata first, then what only the first packet carried.
    const size_t containerSize =
        par->extradata != nullptr && par->extradata_size > 0 ? par->extradata_size : 0;
    const SP<const IBlob> packetBlob = StateOf(index) ? StateOf(index)->packetExtradata : nullptr;
    const size_t packetSize = packetBlob && packetBlob->GetDataConst() ? packetBlob->GetSize() : 0;
    if (containerSize + packetSize > 0) {
        SP<IBlob> extradata = BlobFF::Create(containerSize + packetSize);
        if (!extradata) {
            Core::Raise(Core::MemoryException() << Core::TagBlockSize(containerSize + packetSize),
                        "Can't allocate stream extradata");
        }
        if (containerSize > 0) {
            std::memcpy(extradata->GetData(), par->extradata, containerSize);
        }
        if (packetSize > 0) {
            std::memcpy(extradata->GetData() + containerSize, packetBlob->GetDataConst(),
                        packetSize);
        }
        description->SetExtradata(extradata);
    }

    const StreamState* state = StateOf(index);
    properties.SetChildT(IFormatCodec::TAG_ORIGINAL_DURATION, state && state->declaredDuration
                                                                  ? *state->declaredDuration
                                                                  : GetStreamDuration(index));
    properties.SetChildT(IFormatCodec::TAG_BITRATE_ESTIMATED,
                         state && state->correctedBitrate.has_value());
    DescribeDispositions(*stream, *description);
    DescribeCodingFacts(*stream, *description);
}

void ParserFF::NoteInitialPadding(const FirstPackets& firstPackets) {
    for (StreamState& state : m_streams) {
        state.initialPadding = 0;
    }
    for (const auto& packet : firstPackets) {
        if (!packet) {
            continue;
        }
        size_t size = 0;
        const uint8_t* skip =
            av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
        // Little-endian: samples to skip at the start, samples to discard at the end, ...
        if (skip != nullptr && size >= 4 && packet->stream_index >= 0) {
            StateGrownTo(static_cast<unsigned>(packet->stream_index)).initialPadding =
                AV_RL32(skip);
        }
    }
}

int64_t ParserFF::InitialPaddingOf(Index index, const AVCodecParameters* par) const {
    // MP4 (edit list or iTunes gapless data) and MP3 (LAME header) announce their encoder
    // delay on the first packet; Ogg and Matroska Opus in the codec parameters.
    const StreamState* state = StateOf(index);
    if (state && state->initialPadding > 0) {
        return state->initialPadding;
    }
    return par->initial_padding > 0 ? par->initial_padding : 0;
}

}  // namespace Quilex::Proc
