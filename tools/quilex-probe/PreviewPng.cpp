/*
 * Turns one decoded frame into the bytes of a PNG or JPEG file, and for PNG previews writes that
 * file. The display size is worked out first, then swscale converts and resizes the stored picture
 * to RGB24, the result is turned upright, and libavcodec encodes it as a single packet. JPEG takes
 * one more step, from RGB to full-range YUV, before the shared encoder helper. The steps share no
 * state: the path passed through them serves error messages until the file is opened, and every
 * failure detected here leaves as a std::runtime_error naming it.
 */
#include "PreviewPng.h"
#include "FileExtension.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex::Probe {
namespace {

// Wider pictures than this are taken for a damaged aspect ratio, not a real picture.
constexpr int MAX_DISPLAY_WIDTH = 16384;
// The JPEG quantiser scale: 2 (best) to 31; 3 looks like the source at thumbnail sizes.
constexpr int JPEG_QSCALE = 3;

// Being [[noreturn]], it lets callers go on after a failed check without a return or an else
// branch.
[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw std::runtime_error("Can't write preview " + path + ": " + reason);
}

FF::FramePtr AllocatePicture(AVPixelFormat format, int width, int height, const std::string& path) {
    FF::FramePtr picture(av_frame_alloc());
    if (!picture) {
        Fail(path, "out of memory");
    }
    // av_frame_get_buffer sizes the planes from the format, width and height, so all three must be
    // set before it is called.
    picture->format = format;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 0) < 0) {
        Fail(path, "out of memory");
    }
    return picture;
}

const char* PixelFormatName(int format) {
    // av_get_pix_fmt_name returns null for a format it does not know, and a null pointer must not
    // reach the string concatenation in ToRGB.
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "none";
}

// The picture in packed RGB at `size`, as stored (not turned).
FF::FramePtr ToRGB(const AVFrame& frame, PictureSize size, const std::string& path) {
    FF::FramePtr rgb = AllocatePicture(AV_PIX_FMT_RGB24, size.width, size.height, path);
    FF::SwsContextPtr scaler(sws_getContext(
        frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), size.width,
        size.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) {
        Fail(path, std::string("can't convert pictures of pixel format ") +
                       PixelFormatName(frame.format));
    }
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, rgb->data, rgb->linesize);
    return rgb;
}

// The RGB picture as full-range BT.601 YUV 4:2:0, what JPEG files hold.
FF::FramePtr ToJpegYUV(const AVFrame& rgb, const std::string& path) {
    FF::FramePtr yuv = AllocatePicture(AV_PIX_FMT_YUV420P, rgb.width, rgb.height, path);
    // Encode copies this range to the encoder, so the label has to agree with the range the scaler
    // is told to produce below.
    yuv->color_range = AVCOL_RANGE_JPEG;
    FF::SwsContextPtr scaler(sws_getContext(rgb.width, rgb.height, AV_PIX_FMT_RGB24, rgb.width,
                                            rgb.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                            nullptr, nullptr));
    if (!scaler) {
        Fail(path, "can't convert the picture for JPEG");
    }
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // The two 1s select full range for source and destination; without this call swscale would
    // write limited-range YUV. Brightness 0 and contrast and saturation 1 << 16 (1.0 in 16.16
    // fixed point) leave the picture unaltered. It must come before sws_scale.
    sws_setColorspaceDetails(scaler.get(), bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
    sws_scale(scaler.get(), rgb.data, rgb.linesize, 0, rgb.height, yuv->data, yuv->linesize);
    return yuv;
}

FF::PacketPtr Encode(AVCodecID id, const AVFrame& picture, const std::string& path,
                     const char* name) {
    const AVCodec* codec = avcodec_find_encoder(id);
    // A missing encoder and a failed context allocation both end as a null context, so one check
    // covers them.
    FF::CodecContextPtr encoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!encoder) {
        Fail(path, std::string("no ") + name + " encoder");
    }
    encoder->width = picture.width;
    encoder->height = picture.height;
    encoder->pix_fmt = static_cast<AVPixelFormat>(picture.format);
    encoder->color_range = picture.color_range;
    // libavcodec wants a time base before it opens a video encoder; for a single still its value
    // has no effect on the picture.
    encoder->time_base = AVRational{1, 1};
    if (id == AV_CODEC_ID_MJPEG) {
        // The flag asks for a constant quantiser, and global_quality is in lambda units, hence the
        // factor FF_QP2LAMBDA on the scale.
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * JPEG_QSCALE;
    }
    FF::PacketPtr packet(av_packet_alloc());
    // The order matters: open, send, receive, with the first failure stopping the chain. One frame
    // must give its packet at once, since the encoder is not flushed; a request for more input
    // counts as a failure.
    if (!packet || avcodec_open2(encoder.get(), codec, nullptr) < 0 ||
        avcodec_send_frame(encoder.get(), &picture) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        Fail(path, std::string(name) + " encoding failed");
    }
    return packet;
}

}  // namespace

PictureSize UprightSize(const AVFrame& frame, Orientation orientation) {
    PictureSize size{frame.width, frame.height};
    const AVRational sar = frame.sample_aspect_ratio;
    // FFmpeg marks an unknown ratio with a zero numerator. As an example, 720x576 with 16:15 gives
    // 720 * 16 / 15 = 768, so 768x576, and a quarter turn makes that 576x768.
    if (sar.num > 0 && sar.den > 0) {
        const int64_t width = av_rescale(frame.width, sar.num, sar.den);
        // A ratio that rounds the width down to 0 or takes it past the limit is dropped, and the
        // stored width stays.
        if (width >= 1 && width <= MAX_DISPLAY_WIDTH) {
            size.width = static_cast<int>(width);
        }
    }
    if (orientation.transpose) {
        std::swap(size.width, size.height);
    }
    return size;
}

FF::FramePtr ToUprightRGB(const AVFrame& frame, PictureSize size, Orientation orientation,
                          const std::string& path) {
    if (orientation == Orientation{}) {
        return ToRGB(frame, size, path);
    }
    // Scaling happens before turning, so a quarter turn needs the size swapped back: for an
    // upright 576x768 the stored picture is scaled to 768x576 and Orient then turns it.
    const PictureSize stored = orientation.transpose ? PictureSize{size.height, size.width} : size;
    return Orient(*ToRGB(frame, stored, path), orientation);
}

std::optional<PictureFormat> PictureFormatOf(const std::string& path) {
    const std::string extension = LowerCaseExtension(path);
    if (extension == "png") {
        return PictureFormat::PNG;
    }
    if (extension == "jpg" || extension == "jpeg") {
        return PictureFormat::JPEG;
    }
    return std::nullopt;
}

FF::PacketPtr EncodePicture(const AVFrame& rgb, PictureFormat format, const std::string& path) {
    if (format == PictureFormat::JPEG) {
        // The temporary YUV frame lives until the end of the full expression, so it outlasts the
        // encoding that reads it.
        return Encode(AV_CODEC_ID_MJPEG, *ToJpegYUV(rgb, path), path, "JPEG");
    }
    return Encode(AV_CODEC_ID_PNG, rgb, path, "PNG");
}

void WritePreviewPng(const AVFrame& frame, const std::string& path) {
    if (frame.width <= 0 || frame.height <= 0) {
        Fail(path, "the picture is empty");
    }
    const Orientation orientation = OrientationOfFrame(frame, Orientation{});
    const FF::FramePtr rgb =
        ToUprightRGB(frame, UprightSize(frame, orientation), orientation, path);
    // Encoding comes before the file is opened, so a picture that cannot be converted or encoded
    // does not truncate a file already at the path.
    const FF::PacketPtr png = EncodePicture(*rgb, PictureFormat::PNG, path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png->data), png->size);
    // Closing flushes the buffered bytes before the state is tested. Stream errors stick, so the
    // one check below catches a failed open, write or flush.
    file.close();
    if (!file) {
        Fail(path, "can't write the file");
    }
}

}  // namespace Quilex::Probe
