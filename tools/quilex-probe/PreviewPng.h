#pragma once
// Preview pictures as PNG or JPEG files: turned upright, converted to RGB at the
// picture's display size (the sample aspect ratio applied) and encoded with libavcodec's
// PNG or JPEG (mjpeg) encoder.
#include <optional>
#include <string>

#include "Host/FFmpeg/Owners.h"
#include "Orientation.h"

struct AVFrame;

namespace Quilex::Probe {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size the picture is shown at: its stored width stretched by the sample aspect ratio,
// its stored height (a ratio that is unknown or would give an absurd width is ignored),
// and both swapped when `orientation` turns it a quarter turn.
PictureSize UprightSize(const AVFrame& frame, Orientation orientation);

// The picture in packed RGB, scaled so that it is `size` (an upright size) once turned by
// `orientation`, and turned. Throws std::runtime_error naming `path` (the file it is for).
FF::FramePtr ToUprightRGB(const AVFrame& frame, PictureSize size, Orientation orientation,
                          const std::string& path);

enum class PictureFormat { PNG, JPEG };

// The picture format a file name's extension names (.png; .jpg or .jpeg), in any case;
// nullopt for any other name.
std::optional<PictureFormat> PictureFormatOf(const std::string& path);

// The file's bytes of an RGB24 picture in `format`. Throws std::runtime_error naming
// `path` when it cannot be encoded.
FF::PacketPtr EncodePicture(const AVFrame& rgb, PictureFormat format, const std::string& path);

// Writes `frame` to `path` as a PNG of its display size, upright by the display matrix
// the frame carries. Throws std::runtime_error naming the path when the picture cannot be
// converted, encoded or written.
void WritePreviewPng(const AVFrame& frame, const std::string& path);

}  // namespace Quilex::Probe
