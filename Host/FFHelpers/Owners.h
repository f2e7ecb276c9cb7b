#pragma once
// Single owners for FFmpeg objects.
#include <memory>

#include "Host/FFHelpers/FFmpeg.h"

namespace Quilex::FF {

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Closes an input context that avformat_open_input opened successfully.
struct InputContextDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// Frees a context that was never opened (or an output context).
struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// Frees a custom I/O context and its buffer (the buffer may have been replaced by FFmpeg).
struct IOContextDeleter {
    void operator()(AVIOContext* io) const {
        if (io) {
            av_freep(&io->buffer);
        }
        avio_context_free(&io);
    }
};
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextDeleter>;

// Closes an I/O context that avio_open2 opened (its protocol and buffer with it).
struct OpenedIOContextDeleter {
    void operator()(AVIOContext* io) const { avio_closep(&io); }
};
using OpenedIOContextPtr = std::unique_ptr<AVIOContext, OpenedIOContextDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct CodecParametersDeleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct BSFContextDeleter {
    void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};
using BSFContextPtr = std::unique_ptr<AVBSFContext, BSFContextDeleter>;

struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

// Memory from av_malloc.
struct AvFreeDeleter {
    void operator()(void* p) const { av_free(p); }
};

}  // namespace Quilex::FF
