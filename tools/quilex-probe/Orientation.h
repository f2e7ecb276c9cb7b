#pragma once
// Turning pictures upright as a player shows them: the rotation and mirroring a display
// matrix asks for, applied to packed RGB pictures.
#include <cstdint>

#include "Host/FFmpeg/Owners.h"

struct AVFrame;

namespace Quilex::Probe {

// Any of the eight quarter turns and mirrorings of a picture, as three steps in this
// order: swap rows and columns, then mirror left to right, then mirror top to bottom.
// A quarter turn clockwise is {transpose, hflip}; a half turn is {hflip, vflip}.
struct Orientation {
    bool transpose = false;
    bool hflip = false;
    bool vflip = false;

    bool operator==(const Orientation&) const = default;
};

// What a display matrix (libavutil's 3x3 layout, 16.16 fixed point) asks for, read as
// ffmpeg's own player and transcoder read it: the angle rounded to a quarter turn, the
// mirroring from the signs of the matrix. A degenerate matrix, or an angle that is no
// quarter turn, leaves the picture as it is.
Orientation OrientationOfMatrix(const int32_t* matrix);

// A clockwise rotation in degrees (the parser's "rotation" of a stream): 90, 180 and 270
// turn the picture, anything else leaves it.
Orientation OrientationOfRotation(double clockwiseDegrees);

// The display matrix the picture carries itself (an H.264 or HEVC display orientation
// message, with its mirroring), else `container` (the stream's rotation).
Orientation OrientationOfFrame(const AVFrame& frame, Orientation container);

// `rgb` (packed RGB24) turned by `orientation`; a transpose swaps its width and height.
// Throws std::runtime_error when out of memory.
FF::FramePtr Orient(const AVFrame& rgb, Orientation orientation);

}  // namespace Quilex::Probe
