/*
 * Reduces a display matrix or a rotation angle to one of eight orientations and applies it to
 * RGB24 pixels. A matrix attached to the frame takes precedence over the orientation passed in for
 * the stream, and Orient then copies the picture into a new frame, pixel by pixel.
 */
#include "Orientation.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {

Orientation OrientationOfMatrix(const int32_t* matrix) {
    const double counterClockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterClockwise)) {
        return {};
    }
    // Clockwise, in [0, 360) with a degree of slack below 360.
    double theta = -std::round(counterClockwise);
    // A counterclockwise 90 arrives as -90 and becomes 270. The angle is already whole, so the
    // comparisons below accept only exact quarter turns: 89.6 was rounded to 90, while 89.4 became
    // 89 and is ignored.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    // matrix[0] and matrix[4] scale x and y, matrix[3] is the y-to-x term: their signs
    // tell a mirrored picture from a turned one.
    if (std::fabs(theta - 90) < 1) {
        return matrix[3] > 0 ? Orientation{true, false, false} : Orientation{true, true, false};
    }
    // The angle comes from the matrix's first row alone, so a left-to-right mirror also reads as
    // 180; the sign of matrix[4] tells it from a half turn.
    if (std::fabs(theta - 180) < 1) {
        return {false, matrix[0] < 0, matrix[4] < 0};
    }
    if (std::fabs(theta - 270) < 1) {
        return matrix[3] < 0 ? Orientation{true, true, true} : Orientation{true, false, true};
    }
    if (std::fabs(theta) < 1) {
        return {false, false, matrix[4] < 0};
    }
    return {};
}

Orientation OrientationOfRotation(double clockwiseDegrees) {
    if (!std::isfinite(clockwiseDegrees)) {
        return {};
    }
    // Rounding first makes the exact comparisons below valid. fmod keeps the sign, so -450 gives
    // -90 and then 270.
    double theta = std::fmod(std::round(clockwiseDegrees), 360.0);
    if (theta < 0) {
        theta += 360;
    }
    if (theta == 90) {
        return {true, true, false};
    }
    if (theta == 180) {
        return {false, true, true};
    }
    if (theta == 270) {
        return {true, false, true};
    }
    return {};
}

Orientation OrientationOfFrame(const AVFrame& frame, Orientation container) {
    const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX);
    // A matrix is nine 32-bit values, 36 bytes; shorter side data counts as absent.
    if (side == nullptr || side->data == nullptr || side->size < 9 * sizeof(int32_t)) {
        return container;
    }
    return OrientationOfMatrix(reinterpret_cast<const int32_t*>(side->data));
}

FF::FramePtr Orient(const AVFrame& rgb, Orientation orientation) {
    FF::FramePtr out(av_frame_alloc());
    if (!out) {
        throw std::runtime_error("Can't turn the picture: out of memory");
    }
    out->format = AV_PIX_FMT_RGB24;
    out->width = orientation.transpose ? rgb.height : rgb.width;
    out->height = orientation.transpose ? rgb.width : rgb.height;
    if (av_frame_get_buffer(out.get(), 0) < 0) {
        throw std::runtime_error("Can't turn the picture: out of memory");
    }
    for (int y = 0; y < out->height; ++y) {
        // Rows may be padded for alignment, so they are reached through linesize and not width *
        // 3.
        uint8_t* row = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
        for (int x = 0; x < out->width; ++x) {
            // Undo the steps in reverse order to find the source pixel.
            int sx = orientation.hflip ? out->width - 1 - x : x;
            int sy = orientation.vflip ? out->height - 1 - y : y;
            if (orientation.transpose) {
                // For a clockwise turn of a 4x2 picture, output (0,0) gives sx = 1, sy = 0,
                // swapped to (0,1): the source's bottom left lands at the top left.
                std::swap(sx, sy);
            }
            std::memcpy(row + x * 3,
                        rgb.data[0] + static_cast<ptrdiff_t>(sy) * rgb.linesize[0] + sx * 3, 3);
        }
    }
    return out;
}

}  // namespace Quilex::Probe
