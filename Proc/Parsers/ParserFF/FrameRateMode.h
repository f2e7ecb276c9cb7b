#pragma once
// Whether a video stream's pictures follow each other at one rate or at several (a phone
// that slows its frame rate in the dark, a screen recording), from an index that holds
// every picture's time, as the QuickTime demuxer builds from the sample tables.
#include <optional>

#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

struct FrameRateSpread {
    bool variable = false;
    // Pictures per second over the whole stream, and between the two closest and the two
    // farthest pictures.
    double average = 0;
    double minimum = 0;
    double maximum = 0;
};

// The spread of the stream's picture times by its index; nullopt for fewer than three
// indexed pictures.
std::optional<FrameRateSpread> FrameRateSpreadOf(const AVStream& stream);

// Writes TAG_FRAME_RATE_MODE ("constant" or "variable"), and for a variable one
// TAG_FPS_MINIMUM and TAG_FPS_MAXIMUM, where the stream's index tells.
void DescribeFrameRateMode(const AVStream& stream, Conf::IFormatCodecVideo& video);

}  // namespace Quilex::Proc
