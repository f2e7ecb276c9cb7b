// A plausible bitrate for a video stream whose container declares none.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>

#include "Host/Conf/Format.h"

namespace Quilex::Conf {
namespace {

struct BitsPerPixel {
    std::string_view codec;  // avcodec_get_name text
    double bits;             // coded bits per pixel per frame at ordinary quality
};

// Typical coded sizes: H.264 1080p30 at ~6 Mb/s is 0.1 bit per pixel; DVD MPEG-2 at
// 720x576x25 and 5 Mb/s is ~0.5; DV25 is ~2.4; intra and lossless codecs far more.
constexpr std::array<BitsPerPixel, 32> BITS_PER_PIXEL{{
    {"av1", 0.05},       {"hevc", 0.06},   {"vp9", 0.07},     {"h264", 0.1},
    {"vp8", 0.12},       {"vc1", 0.12},    {"wmv3", 0.12},    {"wmv2", 0.15},
    {"wmv1", 0.15},      {"theora", 0.15}, {"mpeg4", 0.2},    {"msmpeg4v3", 0.2},
    {"msmpeg4v2", 0.2},  {"flv1", 0.2},    {"h263", 0.25},    {"h263p", 0.25},
    {"h261", 0.3},       {"rv40", 0.15},   {"rv30", 0.2},     {"mpeg2video", 0.4},
    {"mpeg1video", 0.4}, {"mjpeg", 1.5},   {"jpeg2000", 1.5}, {"gif", 1.0},
    {"dvvideo", 2.4},    {"dnxhd", 2.5},   {"prores", 3.0},   {"png", 6.0},
    {"ffv1", 8.0},       {"huffyuv", 8.0}, {"utvideo", 8.0},  {"rawvideo", 16.0},
}};
// Anything else: a generic inter-frame codec.
constexpr double DEFAULT_BITS_PER_PIXEL = 0.2;
constexpr double DEFAULT_FPS = 25.0;

double BitsPerPixelOf(const std::string& codecTextId) {
    std::string id(codecTextId);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const BitsPerPixel& entry : BITS_PER_PIXEL) {
        if (entry.codec == id) {
            return entry.bits;
        }
    }
    return DEFAULT_BITS_PER_PIXEL;
}

}  // namespace

int64_t GetDefaultVideoBitrate(const std::string& codecTextId, unsigned width, unsigned height,
                               double fps, int64_t maxBitrate) {
    if (!(fps > 0.0) || !std::isfinite(fps)) {
        fps = DEFAULT_FPS;
    }
    const double bitrate = BitsPerPixelOf(codecTextId) * width * height * fps;
    constexpr auto LIMIT = static_cast<double>(std::numeric_limits<int64_t>::max() / 2);
    auto result = static_cast<int64_t>(std::llround(std::min(bitrate, LIMIT)));
    const bool capped = maxBitrate > 0 && maxBitrate != int64_t{0xFFFFFFFF};
    if (capped) {
        result = std::min(result, maxBitrate);
    }
    return result;
}

}  // namespace Quilex::Conf
