#include "Proc/Parsers/ParserFF/DemuxerContexts.h"

#include <cstring>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Compat.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/DeclaredSizes.h"
#include "Proc/Parsers/ParserFF/OpenRefusal.h"
#include "Proc/Parsers/ParserFF/SourceConfinement.h"

namespace Quilex::Proc {

// libavformat calls these from C frames: an exception must never leave them.

int SafeIOContext::CallbackProcessor::ReadCallback(void* processor, uint8_t* buf,
                                                   int size) noexcept {
    auto* self = static_cast<CallbackProcessor*>(processor);
    if (!self || !self->m_read) {
        return 0;
    }
    if (self->m_interrupt && ReadInterrupt::Callback(self->m_interrupt)) {
        return AVERROR_EXIT;
    }
    try {
        return self->m_read(self->m_opaque, buf, size);
    } catch (...) {
        self->m_readError = std::current_exception();
        return AVERROR_EXTERNAL;
    }
}

int SafeIOContext::CallbackProcessor::WriteCallback(void* processor, const uint8_t* buf,
                                                    int size) noexcept {
    auto* self = static_cast<CallbackProcessor*>(processor);
    if (!self || !self->m_write) {
        return 0;
    }
    try {
        return self->m_write(self->m_opaque, buf, size);
    } catch (...) {
        self->m_writeError = std::current_exception();
        return AVERROR_EXTERNAL;
    }
}

int64_t SafeIOContext::CallbackProcessor::SeekCallback(void* processor, int64_t offset,
                                                       int whence) noexcept {
    auto* self = static_cast<CallbackProcessor*>(processor);
    if (!self || !self->m_seek) {
        return 0;
    }
    try {
        return self->m_seek(self->m_opaque, offset, whence);
    } catch (...) {
        self->m_seekError = std::current_exception();
        return AVERROR_EXTERNAL;
    }
}

SafeIOContext::SafeIOContext(void* opaque, readFunction read, writeFunction write,
                             seekFunction seek) {
    // One direction only; refused before anything is allocated.
    if ((read != nullptr) == (write != nullptr)) {
        Core::Raise(Exception(), "Can't create IO context both for writing and reading");
    }
    auto processor = std::make_unique<CallbackProcessor>(opaque, read, write, seek);

    auto* buffer = static_cast<unsigned char*>(av_malloc(BUFFER_SIZE));
    if (!buffer) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(BUFFER_SIZE),
                    "Can't allocate IO context buffer");
    }
    // libavformat's own write type, whose buffer is const from libavformat 61 on.
    const FF::IOWriteFunction writeCallback = [](void* opaque, FF::IOWriteBuffer buf, int size) {
        return CallbackProcessor::WriteCallback(opaque, buf, size);
    };
    AVIOContext* io = avio_alloc_context(buffer, BUFFER_SIZE, write ? 1 : 0, processor.get(),
                                         read ? &CallbackProcessor::ReadCallback : nullptr,
                                         write ? writeCallback : nullptr,
                                         seek ? &CallbackProcessor::SeekCallback : nullptr);
    if (!io) {
        av_free(buffer);
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVIOContext)),
                    "Can't allocate IO context");
    }
    m_context.reset(io);
    m_processor = std::move(processor);
}

SafeIOContext& SafeIOContext::operator=(SafeIOContext&& other) noexcept {
    if (this != &other) {
        Reset();
        m_context = std::move(other.m_context);
        m_processor = std::move(other.m_processor);
    }
    return *this;
}

SafeIOContext::~SafeIOContext() { Reset(); }

void SafeIOContext::Reset() {
    // The context may still call into the processor until it is gone.
    m_context.reset();
    m_processor.reset();
}

ReadInterrupt::Scope::Scope(ReadInterrupt* interrupt, std::function<bool()> stop)
    : m_interrupt(interrupt) {
    if (m_interrupt) {
        m_interrupt->m_stop = std::move(stop);
    }
}

ReadInterrupt::Scope::~Scope() {
    if (m_interrupt) {
        m_interrupt->m_stop = nullptr;
    }
}

int ReadInterrupt::Callback(void* opaque) noexcept {
    const auto* self = static_cast<const ReadInterrupt*>(opaque);
    try {
        return self && self->m_stop && self->m_stop() ? 1 : 0;
    } catch (...) {
        return 0;  // a condition that cannot be told stops nothing
    }
}

namespace {

// Frees an options dictionary on every path, whatever libavformat left in it.
using DictionaryOwner = std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)>;

[[noreturn]] void RaiseCantOpenFile(const std::string& path, int result) {
    Core::Raise(
        ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE) << Core::TagFilename(path),
        "Can't open file: file is absent or you haven't access rights (" +
            GetErrorDescriptionFFMPEG(result) + ")");
}

[[noreturn]] void Refuse(const std::string& path, const OpenRefusal& refusal) {
    Core::Raise(
        ParserException() << TagTranscodingErrorCode(refusal.code) << Core::TagFilename(path),
        refusal.description);
}

// The first bytes of a probed source; the probe's data is still in the context's buffer,
// so reading them again and going back costs nothing.
std::string ProbedHead(AVIOContext* io) {
    constexpr int HEAD_BYTES = 2048;
    std::string head(HEAD_BYTES, '\0');
    const int read = avio_read(io, reinterpret_cast<unsigned char*>(head.data()), HEAD_BYTES);
    head.resize(read > 0 ? static_cast<size_t>(read) : 0);
    // Within the buffer this cannot fail; a source that failed its reads fails the open
    // that follows as it would have anyway.
    avio_seek(io, 0, SEEK_SET);
    return head;
}

// Refuses, before the demuxer reads anything, a demuxer or a source that would open more
// than the source; `format` is what the probe found, null when it found nothing (a
// playlist is refused as such even then).
void AdmitDemuxer(const AVInputFormat* format, const ioPath& path, AVIOContext* io) {
    std::string opens = format ? OtherResourcesOpenedBy(*format, path) : std::string();
    if (opens.empty()) {
        opens = OtherResourcesOpenedByContent(ProbedHead(io));
    }
    if (opens.empty()) {
        return;
    }
    ParserException refusal;
    refusal << TagTranscodingErrorCode(TE_NO_INPUT_FORMAT) << TagOtherResources(opens);
    if (!path.empty()) {
        refusal << Core::TagFilename(path.utf8string());
    }
    Core::Raise(refusal, "Unsupported format (" + opens + ")");
}

// Whether the probed demuxer may read the source without taking a header's word for
// more memory than the source could fill.
bool DeclaredSizesFit(const AVInputFormat& format, AVIOContext* io) {
    return !format.name || std::strcmp(format.name, "apng") != 0 || ApngHeaderChunksFit(io);
}

// A context that reads only the I/O context it is given, with the demuxer options
// that keep it so added to `options`. Frees the context when confining it fails.
AVFormatContext* AllocateConfinedContext(AVIOContext* io, const char* protocols,
                                         AVDictionary** options) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFormatContext)),
                    "Can't allocate av format context");
    }
    try {
        ConfineContext(ctx, protocols);
    } catch (...) {
        avformat_free_context(ctx);
        throw;
    }
    AddConfinementOptions(options);
    // A context given a pb is marked custom I/O by libavformat: closing it leaves the
    // I/O context to its owner.
    ctx->pb = io;
    return ctx;
}

}  // namespace

AVFormatContextInputFF::AVFormatContextInputFF(const ioPath& path, const AVInputFormat* /*format*/,
                                               AVDictionary** options) {
    const std::string& name = path.utf8string();
    // The path names a local file, never a protocol: "file:" is given explicitly, and
    // it is the only protocol the source may use.
    AVDictionary* rawIoOptions = nullptr;
    const DictionaryOwner ioOptions(&rawIoOptions, av_dict_free);
    av_dict_set(&rawIoOptions, "protocol_whitelist", "file", 0);
    AVIOContext* file = nullptr;
    // The file protocol asks the callback before every read.
    const AVIOInterruptCB interrupt{&ReadInterrupt::Callback, &m_interrupt};
    int result =
        avio_open2(&file, ("file:" + name).c_str(), AVIO_FLAG_READ, &interrupt, &rawIoOptions);
    if (result < 0) {
        RaiseCantOpenFile(name, result);
    }
    m_file.reset(file);

    const AVInputFormat* probed = nullptr;
    result = av_probe_input_buffer2(file, &probed, name.c_str(), nullptr, 0, 0);
    AdmitDemuxer(result < 0 ? nullptr : probed, path, file);
    // The file is there and readable from here on: a refusal says what its bytes are.
    if (result < 0 || !probed) {
        Refuse(name, ExplainUnopenedFile(file, nullptr, result < 0 ? result : AVERROR_INVALIDDATA));
    }
    if (!DeclaredSizesFit(*probed, file)) {
        Refuse(name, ExplainOversizedHeader(*probed));
    }

    AVDictionary* rawOptions = nullptr;
    const DictionaryOwner ownOptions(&rawOptions, av_dict_free);
    AVDictionary** demuxerOptions = options ? options : &rawOptions;
    AVFormatContext* ctx = AllocateConfinedContext(file, "file", demuxerOptions);
    // On failure avformat_open_input frees the context itself (never the custom I/O).
    result = avformat_open_input(&ctx, name.c_str(), probed, demuxerOptions);
    if (result < 0) {
        Refuse(name, ExplainUnopenedFile(file, probed, result));
    }
    m_context = ctx;
}

AVFormatContextInputFF::AVFormatContextInputFF(const SafeIOContext& io, AVDictionary** options) {
    const AVInputFormat* format = nullptr;
    const int probed = io.Get() ? av_probe_input_buffer(io.Get(), &format, nullptr, nullptr, 0, 0)
                                : AVERROR(EINVAL);
    if (io.Get()) {
        AdmitDemuxer(probed != 0 ? nullptr : format, ioPath(), io.Get());
    }
    if (probed != 0 || !format) {
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE),
                    "Can't open memory stream: can't guess format (" +
                        GetErrorDescriptionFFMPEG(probed) + ")");
    }
    if (!DeclaredSizesFit(*format, io.Get())) {
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE),
                    "Can't open memory stream: open failed (" +
                        GetErrorDescriptionFFMPEG(AVERROR_INVALIDDATA) + ")");
    }

    AVDictionary* rawOptions = nullptr;
    const DictionaryOwner ownOptions(&rawOptions, av_dict_free);
    AVDictionary** demuxerOptions = options ? options : &rawOptions;
    // A byte input needs no protocol at all.
    AVFormatContext* ctx = AllocateConfinedContext(io.Get(), "", demuxerOptions);
    const int result = avformat_open_input(&ctx, nullptr, format, demuxerOptions);
    if (result != 0) {
        Core::Raise(
            ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE),
            "Can't open memory stream: open failed (" + GetErrorDescriptionFFMPEG(result) + ")");
    }
    m_context = ctx;
}

AVFormatContextInputFF::~AVFormatContextInputFF() {
    if (m_context) {
        avformat_close_input(&m_context);
    }
}

}  // namespace Quilex::Proc
