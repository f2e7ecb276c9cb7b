#pragma once
// Pictures that show nothing of a video: nearly black (a fade, a leader before the
// programme) or nearly one flat colour (a blank card). A thumbnail passes over them.
#include <optional>
#include <string>

struct AVFrame;

namespace Quilex::Probe {

// "black" when nearly every part of the picture is dark, "flat" when its brightness
// hardly varies, nullopt when it shows something. Judged on the luma of a 64x64 sample
// of the picture, whatever its pixel format; a picture that cannot be sampled shows
// something.
std::optional<std::string> BlankKind(const AVFrame& frame);

}  // namespace Quilex::Probe
