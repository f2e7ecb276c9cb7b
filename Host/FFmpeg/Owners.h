#pragma once
// Single owners for FFmpeg objects. Only the FFmpeg types are declared here, so that a
// header holding an owner does not pull in FFmpeg's headers; the deleters are defined in
// Owners.cpp.
#include <memory>

#pragma GCC visibility push(default)

struct AVBSFContext;
struct AVBufferPool;
struct AVCodecContext;
struct AVCodecParameters;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwsContext;

namespace Quilex::FF {

struct PacketDeleter {
    void operator()(AVPacket* p) const;
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Closes an input context that avformat_open_input opened successfully.
struct InputContextDeleter {
    void operator()(AVFormatContext* c) const;
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// Frees a context that was never opened (or an output context).
struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// Frees a custom I/O context and its buffer (the buffer may have been replaced by FFmpeg).
struct IOContextDeleter {
    void operator()(AVIOContext* io) const;
};
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextDeleter>;

// Closes an I/O context that avio_open2 opened (its protocol and buffer with it).
struct OpenedIOContextDeleter {
    void operator()(AVIOContext* io) const;
};
using OpenedIOContextPtr = std::unique_ptr<AVIOContext, OpenedIOContextDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct CodecParametersDeleter {
    void operator()(AVCodecParameters* p) const;
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct BSFContextDeleter {
    void operator()(AVBSFContext* c) const;
};
using BSFContextPtr = std::unique_ptr<AVBSFContext, BSFContextDeleter>;

// Uninitialises a buffer pool; buffers still out are freed when their last reference goes.
struct BufferPoolDeleter {
    void operator()(AVBufferPool* p) const;
};
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

struct DictionaryDeleter {
    void operator()(AVDictionary* d) const;
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

struct SwsContextDeleter {
    void operator()(SwsContext* c) const;
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// Memory from av_malloc.
struct AvFreeDeleter {
    void operator()(void* p) const;
};

}  // namespace Quilex::FF

#pragma GCC visibility pop
