#include "Proc/Parsers/ParserFF/FrameRateMode.h"

#include <algorithm>

namespace Quilex::Proc {

namespace {

// Steps between pictures that differ by less than this share of the shortest are one rate
// (timestamps rounded to the time base wobble by a tick).
constexpr double SAME_RATE_SHARE = 0.01;

}  // namespace

std::optional<FrameRateSpread> FrameRateSpreadOf(const AVStream& stream) {
    const int count = avformat_index_get_entries_count(&stream);
    if (count < 3 || stream.time_base.num <= 0 || stream.time_base.den <= 0) {
        return std::nullopt;
    }
    // libavformat's accessor takes the stream as writable, though it only reads it. The
    // index is kept in time order: the steps between its entries are those between the
    // pictures' decoding times.
    AVStream& indexed = const_cast<AVStream&>(stream);
    const int64_t first = avformat_index_get_entry(&indexed, 0)->timestamp;
    int64_t previous = first;
    int64_t shortest = 0;
    int64_t longest = 0;
    for (int i = 1; i < count; ++i) {
        const int64_t time = avformat_index_get_entry(&indexed, i)->timestamp;
        const int64_t step = time - previous;
        previous = time;
        if (step <= 0) {
            continue;
        }
        shortest = shortest == 0 ? step : std::min(shortest, step);
        longest = std::max(longest, step);
    }
    const int64_t span = previous - first;
    if (shortest == 0 || span <= 0) {
        return std::nullopt;
    }
    const double tick = av_q2d(stream.time_base);
    FrameRateSpread spread;
    spread.variable = static_cast<double>(longest - shortest) >
                      std::max(1.0, SAME_RATE_SHARE * static_cast<double>(shortest));
    spread.average = static_cast<double>(count - 1) / (static_cast<double>(span) * tick);
    spread.minimum = 1.0 / (static_cast<double>(longest) * tick);
    spread.maximum = 1.0 / (static_cast<double>(shortest) * tick);
    return spread;
}

void DescribeFrameRateMode(const AVStream& stream, Conf::IFormatCodecVideo& video) {
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) {
        return;
    }
    const std::optional<FrameRateSpread> spread = FrameRateSpreadOf(stream);
    if (!spread) {
        return;
    }
    Core::Property& properties = video.Properties();
    using Conf::IFormatCodecVideo;
    properties.SetChildT(IFormatCodecVideo::TAG_FRAME_RATE_MODE,
                         spread->variable ? IFormatCodecVideo::FRAME_RATE_MODE_VARIABLE
                                          : IFormatCodecVideo::FRAME_RATE_MODE_CONSTANT);
    if (spread->variable) {
        properties.SetChildT(IFormatCodecVideo::TAG_FPS_MINIMUM, spread->minimum);
        properties.SetChildT(IFormatCodecVideo::TAG_FPS_MAXIMUM, spread->maximum);
    }
}

}  // namespace Quilex::Proc
