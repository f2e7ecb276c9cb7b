#pragma once
// Host enumerations for pixel formats, sample formats and channel layouts.
#include <cstdint>
#include <span>

#pragma GCC visibility push(default)

namespace Quilex {

// Pixel formats the pipeline distinguishes. The FFmpeg converters live in the FFmpeg
// helper library (PixelFormatQuilexFromFFMPEGUnSafe and friends).
enum class PixFmt : int {
    UNKNOWN = -1,
    YUV420P = 0,
    YUYV422,
    RGB24,
    BGR24,
    YUV422P,
    YUV444P,
    YUV410P,
    YUV411P,
    GRAY8,
    PAL8,
    YUVJ420P,
    YUVJ422P,
    YUVJ444P,
    UYVY422,
    NV12,
    NV21,
    ARGB,
    RGBA,
    ABGR,
    BGRA,
    GRAY16LE,
    YUV440P,
    YUVJ440P,
    YUVA420P,
    RGB48LE,
    RGB565LE,
    RGB555LE,
    YUV420P9LE,
    YUV422P9LE,
    YUV444P9LE,
    YUV420P10LE,
    YUV422P10LE,
    YUV444P10LE,
    YUV420P12LE,
    YUV422P12LE,
    YUV444P12LE,
    P010LE,
    GBRP,
    GBRP10LE,
    RGBA64LE,
    OTHER,  // known to FFmpeg, not distinguished here
};

namespace Conf {

enum class SampleFormats : int {
    UNKNOWN = -1,
    U8 = 0,
    S16,
    S32,
    FLT,
    DBL,
    U8P,
    S16P,
    S32P,
    FLTP,
    DBLP,
    S64,
    S64P,
};

// Channel layouts. Values are fixed: 2 is stereo and 28 the stereo down-mix (which
// descriptions report as stereo).
enum class ChannelLayout : int {
    UNKNOWN = 0,
    MONO = 1,
    STEREO = 2,
    LAYOUT_2POINT1 = 3,
    LAYOUT_2_1 = 4,
    SURROUND = 5,
    LAYOUT_3POINT1 = 6,
    LAYOUT_4POINT0 = 7,
    LAYOUT_4POINT1 = 8,
    LAYOUT_2_2 = 9,
    QUAD = 10,
    LAYOUT_5POINT0 = 11,
    LAYOUT_5POINT1 = 12,
    LAYOUT_5POINT0_BACK = 13,
    LAYOUT_5POINT1_BACK = 14,
    LAYOUT_6POINT0 = 15,
    LAYOUT_6POINT0_FRONT = 16,
    HEXAGONAL = 17,
    LAYOUT_6POINT1 = 18,
    LAYOUT_6POINT1_BACK = 19,
    LAYOUT_6POINT1_FRONT = 20,
    LAYOUT_7POINT0 = 21,
    LAYOUT_7POINT0_FRONT = 22,
    LAYOUT_7POINT1 = 23,
    LAYOUT_7POINT1_WIDE = 24,
    LAYOUT_7POINT1_WIDE_BACK = 25,
    OCTAGONAL = 26,
    HEXADECAGONAL = 27,
    STEREO_DOWNMIX = 28,
};

// One known channel layout: its enumeration value, channel count, FFmpeg channel mask
// (AV_CH_LAYOUT_*) and name.
struct LayoutRecord {
    ChannelLayout layout;
    int channels;
    uint64_t ffmpegMask;
    const char* name;

    // The usual layout for a channel count (1 mono, 2 stereo, 6 5.1, ...); the UNKNOWN
    // record (channels 0) for counts without one.
    static const LayoutRecord& Find(int channels);
    // The record of a layout; the UNKNOWN record for values without one.
    static const LayoutRecord& Find(ChannelLayout layout);
    // Every record, UNKNOWN first, then in enumeration order.
    static std::span<const LayoutRecord> All();
};

}  // namespace Conf
}  // namespace Quilex

#pragma GCC visibility pop
