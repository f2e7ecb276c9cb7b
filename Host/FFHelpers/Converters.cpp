// Conversions between FFmpeg's pixel, sample and channel formats and the host's.
#include <array>
#include <utility>

#include "Host/FFHelpers/FFHelpers.h"

namespace Quilex {
namespace {

// Translates pixel, sample and channel-layout values between the host's enums and FFmpeg's, in
// both directions. Pixel and sample formats each have one table of pairs that serves both ways: a
// function scans it from the top, compares one half and returns the other, so a new row extends
// both directions at once. Channel layouts go through the shared layout records instead. Nothing
// here keeps state or reports an error; a value without a match comes back as a fallback
// enumerator.
constexpr std::array<std::pair<PixFmt, AVPixelFormat>, 41> PIXEL_FORMATS{{
    {PixFmt::YUV420P, AV_PIX_FMT_YUV420P},
    {PixFmt::YUYV422, AV_PIX_FMT_YUYV422},
    {PixFmt::RGB24, AV_PIX_FMT_RGB24},
    {PixFmt::BGR24, AV_PIX_FMT_BGR24},
    {PixFmt::YUV422P, AV_PIX_FMT_YUV422P},
    {PixFmt::YUV444P, AV_PIX_FMT_YUV444P},
    {PixFmt::YUV410P, AV_PIX_FMT_YUV410P},
    {PixFmt::YUV411P, AV_PIX_FMT_YUV411P},
    {PixFmt::GRAY8, AV_PIX_FMT_GRAY8},
    {PixFmt::PAL8, AV_PIX_FMT_PAL8},
    {PixFmt::YUVJ420P, AV_PIX_FMT_YUVJ420P},
    {PixFmt::YUVJ422P, AV_PIX_FMT_YUVJ422P},
    {PixFmt::YUVJ444P, AV_PIX_FMT_YUVJ444P},
    {PixFmt::UYVY422, AV_PIX_FMT_UYVY422},
    {PixFmt::NV12, AV_PIX_FMT_NV12},
    {PixFmt::NV21, AV_PIX_FMT_NV21},
    {PixFmt::ARGB, AV_PIX_FMT_ARGB},
    {PixFmt::RGBA, AV_PIX_FMT_RGBA},
    {PixFmt::ABGR, AV_PIX_FMT_ABGR},
    {PixFmt::BGRA, AV_PIX_FMT_BGRA},
    {PixFmt::GRAY16LE, AV_PIX_FMT_GRAY16LE},
    {PixFmt::YUV440P, AV_PIX_FMT_YUV440P},
    {PixFmt::YUVJ440P, AV_PIX_FMT_YUVJ440P},
    {PixFmt::YUVA420P, AV_PIX_FMT_YUVA420P},
    {PixFmt::RGB48LE, AV_PIX_FMT_RGB48LE},
    {PixFmt::RGB565LE, AV_PIX_FMT_RGB565LE},
    {PixFmt::RGB555LE, AV_PIX_FMT_RGB555LE},
    {PixFmt::YUV420P9LE, AV_PIX_FMT_YUV420P9LE},
    {PixFmt::YUV422P9LE, AV_PIX_FMT_YUV422P9LE},
    {PixFmt::YUV444P9LE, AV_PIX_FMT_YUV444P9LE},
    {PixFmt::YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
    {PixFmt::YUV422P10LE, AV_PIX_FMT_YUV422P10LE},
    {PixFmt::YUV444P10LE, AV_PIX_FMT_YUV444P10LE},
    {PixFmt::YUV420P12LE, AV_PIX_FMT_YUV420P12LE},
    {PixFmt::YUV422P12LE, AV_PIX_FMT_YUV422P12LE},
    {PixFmt::YUV444P12LE, AV_PIX_FMT_YUV444P12LE},
    {PixFmt::P010LE, AV_PIX_FMT_P010LE},
    {PixFmt::GBRP, AV_PIX_FMT_GBRP},
    {PixFmt::GBRP10LE, AV_PIX_FMT_GBRP10LE},
    {PixFmt::RGBA64LE, AV_PIX_FMT_RGBA64LE},
    {PixFmt::UNKNOWN, AV_PIX_FMT_NONE},
}};

using Conf::SampleFormats;
// There is no row for the unknown format: UNKNOWN and AV_SAMPLE_FMT_NONE reach each other through
// the fallback returns of the two lookups. The array length must grow with each added row.
constexpr std::array<std::pair<SampleFormats, AVSampleFormat>, 12> SAMPLE_FORMATS{{
    {SampleFormats::U8, AV_SAMPLE_FMT_U8},
    {SampleFormats::S16, AV_SAMPLE_FMT_S16},
    {SampleFormats::S32, AV_SAMPLE_FMT_S32},
    {SampleFormats::FLT, AV_SAMPLE_FMT_FLT},
    {SampleFormats::DBL, AV_SAMPLE_FMT_DBL},
    {SampleFormats::U8P, AV_SAMPLE_FMT_U8P},
    {SampleFormats::S16P, AV_SAMPLE_FMT_S16P},
    {SampleFormats::S32P, AV_SAMPLE_FMT_S32P},
    {SampleFormats::FLTP, AV_SAMPLE_FMT_FLTP},
    {SampleFormats::DBLP, AV_SAMPLE_FMT_DBLP},
    {SampleFormats::S64, AV_SAMPLE_FMT_S64},
    {SampleFormats::S64P, AV_SAMPLE_FMT_S64P},
}};

}  // namespace

PixFmt PixelFormatQuilexFromFFMPEGUnSafe(AVPixelFormat format) {
    for (const auto& [host, ff] : PIXEL_FORMATS) {
        if (ff == format) {
            return host;
        }
    }
    // AV_PIX_FMT_NONE does not get here, since the last table row turns it into UNKNOWN. OTHER
    // therefore means a real format that the table lacks.
    return PixFmt::OTHER;
}

AVPixelFormat PixelFormatFFMPEGFromQuilex(PixFmt format) {
    for (const auto& [host, ff] : PIXEL_FORMATS) {
        if (host == format) {
            return ff;
        }
    }
    // OTHER has no row, so an unlisted format does not survive a round trip: it becomes OTHER,
    // then AV_PIX_FMT_NONE, and converting that again gives UNKNOWN.
    return AV_PIX_FMT_NONE;
}

// Takes an int because FFmpeg's frames and codec parameters store the format as one; a number
// outside the enum simply matches no row.
Conf::SampleFormats SampleFormatQuilexFromFFMPEG(int sampleFormat) {
    for (const auto& [host, ff] : SAMPLE_FORMATS) {
        if (ff == sampleFormat) {
            return host;
        }
    }
    return SampleFormats::UNKNOWN;
}

AVSampleFormat SampleFormatFFMPEGFromQuilex(Conf::SampleFormats format) {
    for (const auto& [host, ff] : SAMPLE_FORMATS) {
        if (host == format) {
            return ff;
        }
    }
    return AV_SAMPLE_FMT_NONE;
}

Conf::ChannelLayout ChannelLayoutQuilexFromFFMPEG(uint64_t channelMask) {
    // An empty mask is answered before the search, so it can never match a record whose own mask
    // is 0.
    if (channelMask == 0) {
        return Conf::ChannelLayout::UNKNOWN;
    }
    for (const Conf::LayoutRecord& record : Conf::LayoutRecord::All()) {
        // The whole mask must be equal, with no nearest match: 0x3 (front left and right) does not
        // match a record for 0xB, which adds the low-frequency channel.
        if (record.ffmpegMask == channelMask) {
            return record.layout;
        }
    }
    return Conf::ChannelLayout::UNKNOWN;
}

uint64_t ChannelLayoutFFMPEGFromQuilex(Conf::ChannelLayout layout) {
    return Conf::LayoutRecord::Find(layout).ffmpegMask;
}

}  // namespace Quilex
