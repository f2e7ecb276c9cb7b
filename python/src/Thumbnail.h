#pragma once
// quilex.thumbnail(): the picture the thumbnail command takes, as pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quilex::Python {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // rows of width * 3 bytes, top to bottom
};

// Runs the thumbnail command (the same choice of stream, position, deinterlacing, display
// aspect and scaling) into a PNG in a private temporary folder and reads its pixels back.
// `at` is the command's --at ("10%" or seconds); `width` its --width. Throws what the
// command throws. Needs no GIL.
Pixels TakeThumbnail(const std::string& path, const std::string& at, std::optional<int64_t> width);

}  // namespace Quilex::Python
