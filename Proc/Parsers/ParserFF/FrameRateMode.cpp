#include "Proc/Parsers/ParserFF/FrameRateMode.h"

#include <algorithm>
#include <vector>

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
    // libavformat's accessor takes the stream as writable, though it only reads it.
    AVStream& indexed = const_cast<AVStream&>(stream);
    std::vector<int64_t> times;
    times.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        times.push_back(avformat_index_get_entry(&indexed, i)->timestamp);
    }
    // Decoding order: the steps between decoding times are those between the pictures.
    std::sort(times.begin(), times.end());
    int64_t shortest = 0;
    int64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t step = times[i] - times[i - 1];
        if (step <= 0) {
            continue;
        }
        shortest = shortest == 0 ? step : std::min(shortest, step);
        longest = std::max(longest, step);
    }
    const int64_t span = times.back() - times.front();
    if (shortest == 0 || span <= 0) {
        return std::nullopt;
    }
    const double tick = av_q2d(stream.time_base);
    FrameRateSpread spread;
    spread.variable = static_cast<double>(longest - shortest) >
                      std::max(1.0, SAME_RATE_SHARE * static_cast<double>(shortest));
    spread.average = static_cast<double>(times.size() - 1) / (static_cast<double>(span) * tick);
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
