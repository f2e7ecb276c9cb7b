/*
 * Wraps libavformat's I/O and input contexts in owning objects that report failures as exceptions.
 * Reads, writes and seeks on an I/O context pass through static callbacks, which find the user's
 * function and opaque pointer in a heap-allocated processor. An input context is opened either
 * from a path or on top of such an I/O context, whose format is probed first. In the second case
 * the I/O context is only borrowed, so it has to outlive the input context.
 */
#include "Proc/Parsers/ParserFF/SafeTypes.h"

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// libavformat calls these from C frames: an exception must never leave them.

int SafeIOContext::CallbackProcessor::ReadCallback(void* processor, uint8_t* buf,
                                                   int size) noexcept {
    auto* self = static_cast<CallbackProcessor*>(processor);
    if (!self || !self->m_read) {
        return 0;
    }
    try {
        return self->m_read(self->m_opaque, buf, size);
    } catch (...) {
        // The C caller sees just AVERROR_EXTERNAL; the original exception is kept here, apart from
        // the write and seek errors, so its type and message are not lost.
        self->m_readError = std::current_exception();
        return AVERROR_EXTERNAL;
    }
}

int SafeIOContext::CallbackProcessor::WriteCallback(void* processor, uint8_t* buf,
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
        // The test compares two null checks, so it also holds when both functions are null: a
        // context with neither direction is refused too.
        Core::Raise(Exception(), "Can't create IO context both for writing and reading");
    }
    // Held locally until everything has succeeded, so each throw below frees it.
    auto processor = std::make_unique<CallbackProcessor>(opaque, read, write, seek);

    auto* buffer = static_cast<unsigned char*>(av_malloc(BUFFER_SIZE));
    if (!buffer) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(BUFFER_SIZE),
                    "Can't allocate IO context buffer");
    }
    // The processor's address becomes the context's opaque pointer and comes back as the first
    // argument of every callback. A null seek function is passed on as null, which makes
    // libavformat treat the stream as not seekable.
    AVIOContext* io = avio_alloc_context(buffer, BUFFER_SIZE, write ? 1 : 0, processor.get(),
                                         read ? &CallbackProcessor::ReadCallback : nullptr,
                                         write ? &CallbackProcessor::WriteCallback : nullptr,
                                         seek ? &CallbackProcessor::SeekCallback : nullptr);
    if (!io) {
        // The buffer passes to the context only when the allocation succeeds; until then it must
        // be freed here.
        av_free(buffer);
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVIOContext)),
                    "Can't allocate IO context");
    }
    m_context.reset(io);
    m_processor = std::move(processor);
}

SafeIOContext& SafeIOContext::operator=(SafeIOContext&& other) noexcept {
    // Without this check, assigning an object to itself would destroy its own context in Reset().
    if (this != &other) {
        Reset();
        m_context = std::move(other.m_context);
        // The processor stays at the same heap address when its ownership moves, so the opaque
        // pointer stored inside the AVIOContext remains valid.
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

AVFormatContextInputFF::AVFormatContextInputFF(const ioPath& path, const AVInputFormat* /*format*/,
                                               AVDictionary** options) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFormatContext)),
                    "Can't allocate av format context");
    }
    // On failure avformat_open_input frees the context itself.
    const int result = avformat_open_input(&ctx, path.utf8string().c_str(), nullptr, options);
    if (result < 0) {
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                      << Core::TagFilename(path.utf8string()),
                    "Can't open file: file is absent or you haven't access rights (" +
                        GetErrorDescriptionFFMPEG(result) + ")");
    }
    // Stored only after a successful open: the failure path throws with ctx already freed, leaving
    // nothing for this object to close.
    m_context = ctx;
}

AVFormatContextInputFF::AVFormatContextInputFF(const SafeIOContext& io, AVDictionary** options) {
    const AVInputFormat* format = nullptr;
    // Probing consumes bytes from the stream, but libavformat puts them back into the I/O buffer,
    // so the open below still starts at the beginning. A missing I/O context is turned into EINVAL
    // and takes the same error path as a failed probe.
    const int probed = io.Get() ? av_probe_input_buffer(io.Get(), &format, nullptr, nullptr, 0, 0)
                                : AVERROR(EINVAL);
    if (probed != 0 || !format) {
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE),
                    "Can't open memory stream: can't guess format (" +
                        GetErrorDescriptionFFMPEG(probed) + ")");
    }
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFormatContext)),
                    "Can't allocate av format context");
    }
    // A context given a pb is marked custom I/O by libavformat: closing it leaves the
    // I/O context to its owner.
    ctx->pb = io.Get();
    // No file name is given: the data comes from pb, and the format is the probed one.
    const int result = avformat_open_input(&ctx, nullptr, format, options);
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
