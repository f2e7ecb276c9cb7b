/*
 * Turns one decoded picture into a PNG file in steps: work out the display size, scale and convert
 * to packed RGB, encode, write. The steps share no state; each result is handed on in an owning
 * pointer, so a throw at any point releases what was made. The path serves only for error messages
 * until the file is finally opened.
 */
#include "PreviewPng.h"

#include <fstream>
#include <stdexcept>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex::Probe {
namespace {

// Wider pictures than this are taken for a damaged aspect ratio, not a real picture.
constexpr int MAX_DISPLAY_WIDTH = 16384;

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw std::runtime_error("Can't write preview " + path + ": " + reason);
}

}  // namespace

FF::FramePtr ToRGB(const AVFrame& frame, PictureSize size, const std::string& path) {
    FF::FramePtr rgb(av_frame_alloc());
    if (!rgb) {
        Fail(path, "out of memory");
    }
    // The format and size must be set first, because av_frame_get_buffer works out the planes from
    // them.
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = size.width;
    rgb->height = size.height;
    if (av_frame_get_buffer(rgb.get(), 0) < 0) {
        Fail(path, "out of memory");
    }
    FF::SwsContextPtr scaler(sws_getContext(
        frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), size.width,
        size.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // A null context means the scaler cannot handle this conversion. The format's name can be null
    // too, hence the fallback text.
    if (!scaler) {
        Fail(path, std::string("can't convert pictures of pixel format ") +
                       (av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format))
                            ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format))
                            : "none"));
    }
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, rgb->data, rgb->linesize);
    return rgb;
}

FF::PacketPtr EncodePNG(const AVFrame& rgb, const std::string& path) {
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    // A missing encoder leaves this null as well, so one check covers both failures.
    FF::CodecContextPtr encoder(png ? avcodec_alloc_context3(png) : nullptr);
    if (!encoder) {
        Fail(path, "no PNG encoder");
    }
    encoder->width = rgb.width;
    encoder->height = rgb.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // A single picture has no timing, but the encoder needs a valid time base to open.
    encoder->time_base = AVRational{1, 1};
    FF::PacketPtr packet(av_packet_alloc());
    if (!packet || avcodec_open2(encoder.get(), png, nullptr) < 0 ||
        avcodec_send_frame(encoder.get(), &rgb) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        Fail(path, "PNG encoding failed");
    }
    return packet;
}

PictureSize DisplaySize(const AVFrame& frame) {
    PictureSize size{frame.width, frame.height};
    const AVRational sar = frame.sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
        // Stretches the width only: 720x576 with a ratio of 64:45 gives 720 * 64 / 45 = 1024, so
        // 1024x576. A result outside the accepted range keeps the stored width.
        const int64_t width = av_rescale(frame.width, sar.num, sar.den);
        if (width >= 1 && width <= MAX_DISPLAY_WIDTH) {
            size.width = static_cast<int>(width);
        }
    }
    return size;
}

void WritePreviewPng(const AVFrame& frame, const std::string& path) {
    if (frame.width <= 0 || frame.height <= 0) {
        Fail(path, "the picture is empty");
    }
    const FF::FramePtr rgb = ToRGB(frame, DisplaySize(frame), path);
    const FF::PacketPtr png = EncodePNG(*rgb, path);
    // Opened only once the PNG is complete, so a picture that fails to convert or encode does not
    // truncate an existing file.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png->data), png->size);
    // Closing flushes the buffer, so a full disk may show up only here; the state is therefore
    // tested afterwards.
    file.close();
    if (!file) {
        Fail(path, "can't write the file");
    }
}

}  // namespace Quilex::Probe
