#pragma once
// Basic value types shared by the host and every plug-in.
#include <cstdint>

#pragma GCC visibility push(default)

namespace Quilex {

// Time in microseconds (libavformat's AV_TIME_BASE unit).
using avTime = int64_t;
// A duration that could not be determined: 30 days in microseconds.
constexpr avTime UNKNOWN_DURATION = 2592000000000LL;
// Stream or title index.
using Index = uint32_t;

// What a stream carries, as the pipeline classifies it.
enum MediaType : int {
    MEDIA_TYPE_UNKNOWN = 0,
    MEDIA_TYPE_VIDEO = 1,
    MEDIA_TYPE_AUDIO = 2,
    MEDIA_TYPE_SUBTITLE = 3,       // bitmap subtitles
    MEDIA_TYPE_TEXT_SUBTITLE = 4,  // text subtitles
};

}  // namespace Quilex

#pragma GCC visibility pop
