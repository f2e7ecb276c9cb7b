#pragma once
// Contact sheets: pictures laid out in a grid on one RGB canvas, each with its time
// written under it in digits drawn here (no font is needed).
#include <string>
#include <vector>

#include "Host/FFmpeg/Owners.h"

struct AVFrame;

namespace Quilex::Probe {

struct SheetLayout {
    int columns = 0;
    int rows = 0;
    int tileWidth = 0;
    int tileHeight = 0;  // the picture's part of a tile, without its caption
    int captionHeight = 0;
    int gap = 0;  // around and between tiles

    int Width() const { return gap + columns * (tileWidth + gap); }
    int Height() const { return gap + rows * (tileHeight + captionHeight + gap); }
    int TileX(int index) const { return gap + index % columns * (tileWidth + gap); }
    int TileY(int index) const {
        return gap + index / columns * (tileHeight + captionHeight + gap);
    }
};

// A layout for `columns` x `rows` tiles of `tileWidth` x `tileHeight` pixels, with a
// caption strip sized to the tile.
SheetLayout MakeSheetLayout(int columns, int rows, int tileWidth, int tileHeight);

// A black RGB24 canvas of the layout's size. Throws std::runtime_error when it cannot
// be allocated.
FF::FramePtr MakeCanvas(const SheetLayout& layout);

// Copies `rgb` (an RGB24 picture of the tile's size) into tile `index` and writes
// `caption` (digits, ':' and '.') centred under it.
void PlaceTile(AVFrame& canvas, const SheetLayout& layout, int index, const AVFrame& rgb,
               const std::string& caption);

}  // namespace Quilex::Probe
