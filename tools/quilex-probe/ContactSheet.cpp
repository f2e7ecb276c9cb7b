/*
 * Lays out and draws a grid of pictures with captions on one RGB24 frame. MakeSheetLayout fixes
 * the measurements, MakeCanvas allocates a black frame of that size, and PlaceTile copies one
 * picture in and draws its caption from a small built-in bitmap font. The same layout has to be
 * used for the canvas and its tiles, because tile positions and caption size are computed from it
 * each time.
 */
#include "ContactSheet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {
namespace {

// 5x7 glyphs, one byte per row, the low five bits left to right.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};

constexpr Glyph GLYPHS[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};
constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 7;
constexpr int GLYPH_SPACING = 1;

const Glyph* FindGlyph(char c) {
    for (const Glyph& glyph : GLYPHS) {
        if (glyph.c == c) {
            return &glyph;
        }
    }
    return nullptr;
}

// Pixels of the caption font per glyph pixel: larger tiles get larger digits.
int CaptionScale(int tileWidth) { return std::clamp(tileWidth / 160, 1, 4); }

void SetPixel(AVFrame& canvas, int x, int y, uint8_t value) {
    // Clipping here lets DrawText run past the canvas edge without checks of its own.
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) {
        return;
    }
    // Rows are `linesize` bytes apart, which can be more than width * 3 because of alignment
    // padding.
    uint8_t* pixel = canvas.data[0] + static_cast<ptrdiff_t>(y) * canvas.linesize[0] + x * 3;
    pixel[0] = pixel[1] = pixel[2] = value;
}

void DrawText(AVFrame& canvas, int x, int y, int scale, const std::string& text) {
    for (char c : text) {
        if (const Glyph* glyph = FindGlyph(c)) {
            for (int row = 0; row < GLYPH_HEIGHT; ++row) {
                for (int col = 0; col < GLYPH_WIDTH; ++col) {
                    // Column 0 is the highest of the five bits: it is shifted down by 4, column 4
                    // by 0.
                    if (!(glyph->rows[row] >> (GLYPH_WIDTH - 1 - col) & 1)) {
                        continue;
                    }
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) {
                            SetPixel(canvas, x + col * scale + dx, y + row * scale + dy, 0xFF);
                        }
                    }
                }
            }
        }
        // Advances for characters without a glyph too, so they leave a blank of normal width.
        x += (GLYPH_WIDTH + GLYPH_SPACING) * scale;
    }
}

}  // namespace

SheetLayout MakeSheetLayout(int columns, int rows, int tileWidth, int tileHeight) {
    // A tile 320 wide gets scale 2 and a strip of (7 + 4) * 2 = 22 pixels: 14 for the digits and 4
    // each above and below, matching the offset PlaceTile uses.
    const int scale = CaptionScale(tileWidth);
    return SheetLayout{columns, rows, tileWidth, tileHeight, (GLYPH_HEIGHT + 4) * scale, 4};
}

FF::FramePtr MakeCanvas(const SheetLayout& layout) {
    FF::FramePtr canvas(av_frame_alloc());
    if (!canvas) {
        throw std::runtime_error("Can't allocate the contact sheet");
    }
    // av_frame_get_buffer reads format, width and height to size the buffer, so they have to be
    // set before it.
    canvas->format = AV_PIX_FMT_RGB24;
    canvas->width = layout.Width();
    canvas->height = layout.Height();
    if (av_frame_get_buffer(canvas.get(), 0) < 0) {
        throw std::runtime_error("Can't allocate the contact sheet");
    }
    // The new buffer's contents are undefined, so each row is cleared.
    for (int y = 0; y < canvas->height; ++y) {
        std::memset(canvas->data[0] + static_cast<ptrdiff_t>(y) * canvas->linesize[0], 0,
                    static_cast<size_t>(canvas->width) * 3);
    }
    return canvas;
}

void PlaceTile(AVFrame& canvas, const SheetLayout& layout, int index, const AVFrame& rgb,
               const std::string& caption) {
    const int x = layout.TileX(index);
    const int y = layout.TileY(index);
    // A larger picture is cropped to its tile, a smaller one leaves the rest untouched. An index
    // just past the grid has a TileY equal to the canvas height, so no rows are copied.
    const int width = std::min({rgb.width, layout.tileWidth, canvas.width - x});
    const int height = std::min({rgb.height, layout.tileHeight, canvas.height - y});
    for (int row = 0; row < height; ++row) {
        std::memcpy(canvas.data[0] + static_cast<ptrdiff_t>(y + row) * canvas.linesize[0] + x * 3,
                    rgb.data[0] + static_cast<ptrdiff_t>(row) * rgb.linesize[0],
                    static_cast<size_t>(width) * 3);
    }
    const int scale = CaptionScale(layout.tileWidth);
    // The spacing after the last character is not counted. "0:12" at scale 2 is 4 * 6 * 2 - 2 = 46
    // wide, so in a 320 tile it starts at 137.
    const int textWidth =
        static_cast<int>(caption.size()) * (GLYPH_WIDTH + GLYPH_SPACING) * scale - scale;
    // A caption wider than its tile starts at the tile's left edge instead of left of it.
    DrawText(canvas, x + std::max(0, (layout.tileWidth - textWidth) / 2),
             y + layout.tileHeight + 2 * scale, scale, caption);
}

}  // namespace Quilex::Probe
