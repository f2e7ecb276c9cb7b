#pragma once
// What differs between the FFmpeg releases the library builds against (5.1, 7.1, 9.0):
// each difference is one small function or name here, with its version check inside, so
// that the rest of the code says what it wants and not which FFmpeg it is on. Where the
// newest FFmpeg's way already exists in an older one, that way is taken on both.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::FF {

// The buffer libavformat hands a custom I/O context's write function: const from
// libavformat 61 on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using IOWriteBuffer = const uint8_t*;
#else
using IOWriteBuffer = uint8_t*;
#endif
using IOWriteFunction = int (*)(void* opaque, IOWriteBuffer buffer, int size);

// How long a decoded frame lasts, in its stream's time base; 0 when unknown. FFmpeg 6.0
// (libavutil 58) names it `duration`, before it was `pkt_duration`.
inline int64_t FrameDuration(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 0, 0)
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

// Whether a decoded picture holds two fields. FFmpeg 6.1 (libavutil 58.29) says it in the
// frame's flags, before in `interlaced_frame`.
inline bool IsInterlaced(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)
    return (frame.flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return frame.interlaced_frame != 0;
#endif
}

// The side data a stream declares as a whole (display matrix, spherical mapping, ...).
// From FFmpeg 6.1 (libavcodec 60.31) it is kept in the codec parameters; before, in the
// stream itself.
inline std::span<const AVPacketSideData> StreamSideData(const AVStream& stream) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100)
    const AVCodecParameters* par = stream.codecpar;
    if (par == nullptr || par->coded_side_data == nullptr || par->nb_coded_side_data <= 0) {
        return {};
    }
    return {par->coded_side_data, static_cast<size_t>(par->nb_coded_side_data)};
#else
    if (stream.side_data == nullptr || stream.nb_side_data <= 0) {
        return {};
    }
    return {stream.side_data, static_cast<size_t>(stream.nb_side_data)};
#endif
}

// The stream's side data of one type, or null when it has none.
inline const AVPacketSideData* FindStreamSideData(const AVStream& stream,
                                                  AVPacketSideDataType type) {
    for (const AVPacketSideData& side : StreamSideData(stream)) {
        if (side.type == type) {
            return &side;
        }
    }
    return nullptr;
}

// The sample formats a codec works in, its preferred first; empty when it does not say.
// FFmpeg 7.1 (libavcodec 61.13) asks avcodec_get_supported_config, before the list was a
// field of the codec.
inline std::span<const AVSampleFormat> CodecSampleFormats(const AVCodec& codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* formats = nullptr;
    int count = 0;
    if (avcodec_get_supported_config(nullptr, &codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &formats,
                                     &count) < 0 ||
        formats == nullptr || count <= 0) {
        return {};
    }
    return {static_cast<const AVSampleFormat*>(formats), static_cast<size_t>(count)};
#else
    if (codec.sample_fmts == nullptr) {
        return {};
    }
    size_t count = 0;
    while (codec.sample_fmts[count] != AV_SAMPLE_FMT_NONE) {
        ++count;
    }
    return {codec.sample_fmts, count};
#endif
}

// Whether the MP3 demuxer's duration from a Xing, Info or VBRI frame count leaves out the
// encoder delay and padding of the LAME tag: then it is the span of the audio from its
// start time, where before it was the time at which the last frame ends. Seen in FFmpeg
// 9.0 (libavformat 63), not in 7.1 (61).
inline constexpr bool MP3_DURATION_IS_GAPLESS = LIBAVFORMAT_VERSION_MAJOR >= 62;

// Whether hevc_mp4toannexb puts a key frame's parameter sets in front of its first unit
// that is no access unit delimiter (SEI included), where before it put them right before
// the picture. Seen in FFmpeg 9.0 (libavcodec 63), not in 7.1 (61).
inline constexpr bool HEVC_ANNEXB_FILTER_SETS_BEFORE_SEI = LIBAVCODEC_VERSION_MAJOR >= 62;

// The run-time name of the libavfilter whose headers this is built with.
inline constexpr const char* AVFILTER_LIBRARY_NAME =
    "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

// Codec profiles by name: AV_PROFILE_* from FFmpeg 6.1 (libavcodec 60.31), FF_PROFILE_*
// before (gone in FFmpeg 8).
namespace Profile {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100)
#define QUILEX_FF_PROFILE(name) AV_PROFILE_##name
#else
#define QUILEX_FF_PROFILE(name) FF_PROFILE_##name
#endif
inline constexpr int H264_MAIN = QUILEX_FF_PROFILE(H264_MAIN);
inline constexpr int H264_HIGH = QUILEX_FF_PROFILE(H264_HIGH);
inline constexpr int H264_HIGH_10 = QUILEX_FF_PROFILE(H264_HIGH_10);
inline constexpr int H264_HIGH_10_INTRA = QUILEX_FF_PROFILE(H264_HIGH_10_INTRA);
inline constexpr int H264_HIGH_422 = QUILEX_FF_PROFILE(H264_HIGH_422);
inline constexpr int H264_HIGH_422_INTRA = QUILEX_FF_PROFILE(H264_HIGH_422_INTRA);
inline constexpr int H264_HIGH_444 = QUILEX_FF_PROFILE(H264_HIGH_444);
inline constexpr int H264_HIGH_444_PREDICTIVE = QUILEX_FF_PROFILE(H264_HIGH_444_PREDICTIVE);
inline constexpr int H264_HIGH_444_INTRA = QUILEX_FF_PROFILE(H264_HIGH_444_INTRA);
inline constexpr int AAC_MAIN = QUILEX_FF_PROFILE(AAC_MAIN);
inline constexpr int AAC_LOW = QUILEX_FF_PROFILE(AAC_LOW);
inline constexpr int AAC_SSR = QUILEX_FF_PROFILE(AAC_SSR);
inline constexpr int AAC_LTP = QUILEX_FF_PROFILE(AAC_LTP);
inline constexpr int AAC_HE = QUILEX_FF_PROFILE(AAC_HE);
inline constexpr int AAC_HE_V2 = QUILEX_FF_PROFILE(AAC_HE_V2);
inline constexpr int AAC_LD = QUILEX_FF_PROFILE(AAC_LD);
inline constexpr int AAC_ELD = QUILEX_FF_PROFILE(AAC_ELD);
inline constexpr int UNKNOWN = QUILEX_FF_PROFILE(UNKNOWN);
#undef QUILEX_FF_PROFILE
// The level of codec parameters that do not know it, renamed with the profiles.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100)
inline constexpr int LEVEL_UNKNOWN = AV_LEVEL_UNKNOWN;
#else
inline constexpr int LEVEL_UNKNOWN = FF_LEVEL_UNKNOWN;
#endif
}  // namespace Profile

}  // namespace Quilex::FF
