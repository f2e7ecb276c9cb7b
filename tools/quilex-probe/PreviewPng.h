#pragma once
// Preview pictures as PNG files: converted to RGB at the picture's display size (the
// sample aspect ratio applied) and encoded with libavcodec's PNG encoder.
#include <string>

#include "Host/FFmpeg/Owners.h"

struct AVFrame;

namespace Quilex::Probe {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size the picture is shown at: its stored width stretched by the sample aspect ratio,
// its stored height. A ratio that is unknown or would give an absurd width is ignored.
PictureSize DisplaySize(const AVFrame& frame);

// The picture in packed RGB at `size`, and the PNG file's bytes of such a picture. Both
// throw std::runtime_error naming `path` (the file they are for).
FF::FramePtr ToRGB(const AVFrame& frame, PictureSize size, const std::string& path);
FF::PacketPtr EncodePNG(const AVFrame& rgb, const std::string& path);

// Writes `frame` to `path` as a PNG of its display size. Throws std::runtime_error naming
// the path when the picture cannot be converted, encoded or written.
void WritePreviewPng(const AVFrame& frame, const std::string& path);

}  // namespace Quilex::Probe
