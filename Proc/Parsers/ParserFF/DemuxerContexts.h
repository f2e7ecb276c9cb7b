#pragma once
// Owners of the libavformat objects behind an open source.
//
// AVFormatContextInputFF opens a demuxer context from a path or from a custom I/O
// context; AVFormatContextSP lets several holders share one open context (the last one
// closes it); SafeIOContext owns a custom AVIOContext whose callbacks run host code and
// never let a C++ exception unwind through libavformat's C frames.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "Host/Core/Path.h"
#include "Host/FFmpeg/Owners.h"

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;

namespace Quilex::Proc {

// Stops the reads of a source while a condition holds. Packet-by-packet checks are not
// enough to bound an analysis: one demuxer call hunting for its next start code reads
// through gigabytes of filler. While a condition is set and answers true, every read of
// the source fails (AVERROR_EXIT), and the demuxer call returns.
class ReadInterrupt {
public:
    // Sets the condition for the lifetime of the object.
    class Scope {
    public:
        Scope(ReadInterrupt* interrupt, std::function<bool()> stop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReadInterrupt* m_interrupt;
    };

    // The interrupt callback of the source's I/O; `opaque` is this object.
    static int Callback(void* opaque) noexcept;

private:
    std::function<bool()> m_stop;
};

// A custom I/O context and the callbacks it calls. Movable, not copyable. A
// default-constructed object owns nothing.
class SafeIOContext {
public:
    using readFunction = int (*)(void* opaque, uint8_t* buf, int size);
    // Written data is never changed by the function, whatever FFmpeg's own type says.
    using writeFunction = int (*)(void* opaque, const uint8_t* buf, int size);
    using seekFunction = int64_t (*)(void* opaque, int64_t offset, int whence);

    static constexpr int BUFFER_SIZE = 4096;

    // Calls the caller's functions on behalf of libavformat. Whatever a function throws
    // is caught and kept here (a later failure replaces an earlier one), and
    // libavformat sees AVERROR_EXTERNAL instead.
    class CallbackProcessor {
    public:
        CallbackProcessor(void* opaque, readFunction read, writeFunction write, seekFunction seek)
            : m_opaque(opaque), m_read(read), m_write(write), m_seek(seek) {}

        // The functions registered with avio_alloc_context; `processor` is this object.
        static int ReadCallback(void* processor, uint8_t* buf, int size) noexcept;
        static int WriteCallback(void* processor, const uint8_t* buf, int size) noexcept;
        static int64_t SeekCallback(void* processor, int64_t offset, int whence) noexcept;

        // The last failure of each function, null when it never threw.
        const std::exception_ptr& ReadError() const { return m_readError; }
        const std::exception_ptr& WriteError() const { return m_writeError; }
        const std::exception_ptr& SeekError() const { return m_seekError; }

    private:
        friend class SafeIOContext;
        void* m_opaque;
        readFunction m_read;
        std::exception_ptr m_readError;
        writeFunction m_write;
        std::exception_ptr m_writeError;
        seekFunction m_seek;
        std::exception_ptr m_seekError;
        ReadInterrupt* m_interrupt = nullptr;
    };

    SafeIOContext() = default;
    // Exactly one of `read` and `write` must be given; `seek` is optional. Throws
    // Quilex::Exception for both or neither (before allocating anything) and
    // Core::MemoryException when the buffer or the context cannot be allocated.
    SafeIOContext(void* opaque, readFunction read, writeFunction write, seekFunction seek);
    SafeIOContext(SafeIOContext&& other) noexcept = default;
    SafeIOContext& operator=(SafeIOContext&& other) noexcept;
    SafeIOContext(const SafeIOContext&) = delete;
    SafeIOContext& operator=(const SafeIOContext&) = delete;
    ~SafeIOContext();

    // The I/O context, null when nothing is owned. It stays owned by this object.
    AVIOContext* Get() const { return m_context.get(); }
    const CallbackProcessor* Processor() const { return m_processor.get(); }
    // Reads fail (AVERROR_EXIT) while `interrupt` says so; it must outlive the reads.
    void StopReadsBy(ReadInterrupt* interrupt) {
        if (m_processor) {
            m_processor->m_interrupt = interrupt;
        }
    }
    // Frees the buffer and the context, then the processor.
    void Reset();

private:
    FF::IOContextPtr m_context;
    std::unique_ptr<CallbackProcessor> m_processor;
};

// Polymorphic owner of one demuxer context; null when nothing is open.
class AVFormatContextContainer {
public:
    virtual ~AVFormatContextContainer() = default;
    AVFormatContextContainer(const AVFormatContextContainer&) = delete;
    AVFormatContextContainer& operator=(const AVFormatContextContainer&) = delete;

    AVFormatContext* Get() const { return m_context; }
    // What can stop the reads of the source; sources whose reads it cannot reach
    // ignore it.
    ReadInterrupt& Interrupt() { return m_interrupt; }

protected:
    AVFormatContextContainer() = default;
    AVFormatContext* m_context = nullptr;
    ReadInterrupt m_interrupt;
};

// A demuxer context opened by libavformat, by path or through a SafeIOContext, that
// reads its source and nothing else (see SourceConfinement.h). A constructed object
// always holds an open context; a failed open throws and leaves nothing allocated.
class AVFormatContextInputFF : public AVFormatContextContainer {
public:
    // Opens a local file, whatever characters its path holds (a file named
    // "concat:a.mp4|b.mp4" is read as itself). `format` is not used: libavformat
    // always probes. Throws ParserException with code 37 when the file cannot be opened
    // or recognised, and with code 39 when its demuxer would open other resources.
    AVFormatContextInputFF(const ioPath& path, const AVInputFormat* format, AVDictionary** options);
    // Opens a source read through `io`, which must outlive this object. Throws
    // ParserException with code 37 when no demuxer recognises it or the open fails,
    // and with code 39 when its demuxer would open other resources.
    AVFormatContextInputFF(const SafeIOContext& io, AVDictionary** options);
    ~AVFormatContextInputFF() override;

private:
    // The file of a path source; the context reads it as custom I/O, so it is closed
    // here, after the context.
    FF::OpenedIOContextPtr m_file;
};

// A shared holder of an open demuxer context. Copies share it; the context is closed
// when the last holder lets go.
class AVFormatContextSP {
public:
    AVFormatContextSP() = default;
    explicit AVFormatContextSP(std::shared_ptr<AVFormatContextContainer> container)
        : m_container(std::move(container)) {}
    virtual ~AVFormatContextSP() = default;
    AVFormatContextSP(const AVFormatContextSP&) = default;
    AVFormatContextSP& operator=(const AVFormatContextSP&) = default;
    AVFormatContextSP(AVFormatContextSP&&) noexcept = default;
    AVFormatContextSP& operator=(AVFormatContextSP&&) noexcept = default;

    // The open context, null when this holder holds none.
    AVFormatContext* get() const { return m_container ? m_container->Get() : nullptr; }
    AVFormatContext* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    const std::shared_ptr<AVFormatContextContainer>& container() const { return m_container; }
    // Drops this holder's share.
    void reset() { m_container.reset(); }

private:
    std::shared_ptr<AVFormatContextContainer> m_container;
};

}  // namespace Quilex::Proc
