#include "BlankPicture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex::Probe {
namespace {

constexpr int SAMPLE_SIDE = 64;
constexpr int SAMPLES = SAMPLE_SIDE * SAMPLE_SIDE;
// Luma (0-255) below which a sample counts as dark: limited-range black is 16, and a
// compressed black frame wanders a few steps around it.
constexpr int DARK_LUMA = 32;
// A picture is black when this share of its samples is dark.
constexpr double BLACK_SHARE = 0.98;
// A picture is flat when the luma of its samples varies by less than this (standard
// deviation): a plain card with compression noise, not a real scene.
constexpr double FLAT_DEVIATION = 4.0;

}  // namespace

std::optional<std::string> BlankKind(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) {
        return std::nullopt;
    }
    FF::SwsContextPtr scaler(sws_getContext(
        frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), SAMPLE_SIDE,
        SAMPLE_SIDE, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        return std::nullopt;
    }
    std::array<uint8_t, SAMPLES> luma{};
    uint8_t* planes[4] = {luma.data(), nullptr, nullptr, nullptr};
    int strides[4] = {SAMPLE_SIDE, 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <=
        0) {
        return std::nullopt;
    }
    int dark = 0;
    double sum = 0;
    double squares = 0;
    for (const uint8_t value : luma) {
        dark += value < DARK_LUMA;
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    if (dark >= BLACK_SHARE * SAMPLES) {
        return "black";
    }
    const double mean = sum / SAMPLES;
    const double deviation = std::sqrt(std::max(0.0, squares / SAMPLES - mean * mean));
    if (deviation < FLAT_DEVIATION) {
        return "flat";
    }
    return std::nullopt;
}

}  // namespace Quilex::Probe
