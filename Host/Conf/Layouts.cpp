// The channel layouts a host distinguishes, with their FFmpeg channel masks.
#include <algorithm>
#include <array>

#include "Host/Conf/Enums.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Conf {
namespace {

using L = ChannelLayout;

// The first row has to stay UNKNOWN, because both Find overloads return LAYOUTS.front() when
// nothing matches. The array size is written out, so a new row needs it raised as well. A channel
// count does not identify a row: five rows have 6 channels, which is why a count is resolved
// through DEFAULT_FOR_COUNT and not by searching here.
constexpr std::array<LayoutRecord, 29> LAYOUTS{{
    {L::UNKNOWN, 0, 0, "unknown"},
    {L::MONO, 1, AV_CH_LAYOUT_MONO, "mono"},
    {L::STEREO, 2, AV_CH_LAYOUT_STEREO, "stereo"},
    {L::LAYOUT_2POINT1, 3, AV_CH_LAYOUT_2POINT1, "2.1"},
    {L::LAYOUT_2_1, 3, AV_CH_LAYOUT_2_1, "3.0(back)"},
    {L::SURROUND, 3, AV_CH_LAYOUT_SURROUND, "3.0"},
    {L::LAYOUT_3POINT1, 4, AV_CH_LAYOUT_3POINT1, "3.1"},
    {L::LAYOUT_4POINT0, 4, AV_CH_LAYOUT_4POINT0, "4.0"},
    {L::LAYOUT_4POINT1, 5, AV_CH_LAYOUT_4POINT1, "4.1"},
    {L::LAYOUT_2_2, 4, AV_CH_LAYOUT_2_2, "quad(side)"},
    {L::QUAD, 4, AV_CH_LAYOUT_QUAD, "quad"},
    {L::LAYOUT_5POINT0, 5, AV_CH_LAYOUT_5POINT0, "5.0(side)"},
    {L::LAYOUT_5POINT1, 6, AV_CH_LAYOUT_5POINT1, "5.1(side)"},
    {L::LAYOUT_5POINT0_BACK, 5, AV_CH_LAYOUT_5POINT0_BACK, "5.0"},
    {L::LAYOUT_5POINT1_BACK, 6, AV_CH_LAYOUT_5POINT1_BACK, "5.1"},
    {L::LAYOUT_6POINT0, 6, AV_CH_LAYOUT_6POINT0, "6.0"},
    {L::LAYOUT_6POINT0_FRONT, 6, AV_CH_LAYOUT_6POINT0_FRONT, "6.0(front)"},
    {L::HEXAGONAL, 6, AV_CH_LAYOUT_HEXAGONAL, "hexagonal"},
    {L::LAYOUT_6POINT1, 7, AV_CH_LAYOUT_6POINT1, "6.1"},
    {L::LAYOUT_6POINT1_BACK, 7, AV_CH_LAYOUT_6POINT1_BACK, "6.1(back)"},
    {L::LAYOUT_6POINT1_FRONT, 7, AV_CH_LAYOUT_6POINT1_FRONT, "6.1(front)"},
    {L::LAYOUT_7POINT0, 7, AV_CH_LAYOUT_7POINT0, "7.0"},
    {L::LAYOUT_7POINT0_FRONT, 7, AV_CH_LAYOUT_7POINT0_FRONT, "7.0(front)"},
    {L::LAYOUT_7POINT1, 8, AV_CH_LAYOUT_7POINT1, "7.1"},
    {L::LAYOUT_7POINT1_WIDE, 8, AV_CH_LAYOUT_7POINT1_WIDE, "7.1(wide-side)"},
    {L::LAYOUT_7POINT1_WIDE_BACK, 8, AV_CH_LAYOUT_7POINT1_WIDE_BACK, "7.1(wide)"},
    {L::OCTAGONAL, 8, AV_CH_LAYOUT_OCTAGONAL, "octagonal"},
    {L::HEXADECAGONAL, 16, AV_CH_LAYOUT_HEXADECAGONAL, "hexadecagonal"},
    {L::STEREO_DOWNMIX, 2, AV_CH_LAYOUT_STEREO_DOWNMIX, "downmix"},
}};

// The usual layout per channel count: the same choice libavutil makes
// (av_channel_layout_default), so that a stream without a declared layout is described
// the way FFmpeg's decoders and filters will treat it. Sixteen channels are hexadecagonal
// on every FFmpeg, although FFmpeg 8 made 9.1.6 its default for them: a description
// does not change with the FFmpeg underneath.
constexpr std::array<std::pair<int, L>, 9> DEFAULT_FOR_COUNT{{
    {1, L::MONO},
    {2, L::STEREO},
    {3, L::LAYOUT_2POINT1},
    {4, L::LAYOUT_4POINT0},
    {5, L::LAYOUT_5POINT0_BACK},
    {6, L::LAYOUT_5POINT1_BACK},
    {7, L::LAYOUT_6POINT1},
    {8, L::LAYOUT_7POINT1},
    {16, L::HEXADECAGONAL},
}};

}  // namespace

// Scans the table by enum value. The result refers to a row with static storage, so it stays valid
// for the whole run.
const LayoutRecord& LayoutRecord::Find(ChannelLayout layout) {
    const auto it = std::find_if(LAYOUTS.begin(), LAYOUTS.end(),
                                 [&](const LayoutRecord& r) { return r.layout == layout; });
    // A value without a row yields the UNKNOWN record, with 0 channels and mask 0.
    return it == LAYOUTS.end() ? LAYOUTS.front() : *it;
}

// Maps the count to its usual layout, then looks up that layout's row. For example, 6 gives
// LAYOUT_5POINT1_BACK and so the record named "5.1", not "5.1(side)".
const LayoutRecord& LayoutRecord::Find(int channels) {
    for (const auto& [count, layout] : DEFAULT_FOR_COUNT) {
        if (count == channels) {
            return Find(layout);
        }
    }
    // Counts without an entry, such as 0, negative numbers or 9 to 15, end here as UNKNOWN.
    return LAYOUTS.front();
}

// The span includes the UNKNOWN row as its first element.
std::span<const LayoutRecord> LayoutRecord::All() { return LAYOUTS; }

}  // namespace Quilex::Conf
