#pragma once
// How a video stream's samples are to be shown: its colour description (primaries,
// transfer, matrix, chroma siting), HDR mastering display and content light level, and
// its field order.
#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// Writes TAG_COLOR_PRIMARIES, TAG_COLOR_TRANSFER, TAG_COLOR_SPACE, TAG_CHROMA_LOCATION and
// TAG_FIELD_ORDER where the stream specifies them, and the TAG_MASTERING_DISPLAY and
// TAG_CONTENT_LIGHT subtrees where the container carries that side data (a BT.2020 PQ
// Matroska track with MaxCLL 1000 gives primaries 9, transfer 16, content_light/max_cll 1000).
void DescribeColourFacts(const AVStream& stream, Conf::IFormatCodecVideo& video);

}  // namespace Quilex::Proc
