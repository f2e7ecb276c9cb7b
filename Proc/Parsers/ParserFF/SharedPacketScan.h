// Scans of several streams over one demuxer at once.
//
// A stream scan is a coroutine that reads one stream's packets the way a loop over
// av_seek_frame (by byte) and av_read_frame would, but asks for them: `co_await
// scan.SeekToByte(pos)` and `co_await scan.NextPacket(desc)`. RunStreamScans drives all
// scans together; scans that ask to seek to the same byte position share that seek and
// every packet read after it, so a file that every stream's scan reads from the start is
// read once, and each scan still sees exactly the packets it would see alone. A stop
// condition ends all scans early: from then on every seek and read fails, and the scans
// tell by Stopped() that the data did not end there.
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace Quilex::Proc {

// Where a packet lies: its pts, byte position (negative when unknown), duration and size.
struct ScannedPacket {
    int64_t pts = 0;
    int64_t pos = 0;
    int64_t duration = 0;
    int32_t size = 0;
};

// Describes a packet that tells how far its stream has come: by its pts, else by the dts
// libavformat carries on (program-stream muxers give most video packets no pts). False
// for a packet without either.
bool DescribeTimedPacket(const AVPacket& packet, ScannedPacket& desc);

// A lazily started coroutine returning T; awaiting it runs it to its end.
template <typename T>
class ScanTask {
public:
    struct promise_type {
        T value{};
        std::coroutine_handle<> continuation;

        ScanTask get_return_object() {
            return ScanTask(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            // Hands control back to the awaiting coroutine, or to whoever resumed the
            // outermost one.
            struct ToContinuation {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(
                    std::coroutine_handle<promise_type> done) noexcept {
                    const auto next = done.promise().continuation;
                    return next ? next : std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return ToContinuation{};
        }
        void return_value(T result) { value = std::move(result); }
        void unhandled_exception() { throw; }
    };

    ScanTask(ScanTask&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    ScanTask& operator=(ScanTask&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ScanTask(const ScanTask&) = delete;
    ScanTask& operator=(const ScanTask&) = delete;
    ~ScanTask() {
        if (m_handle) {
            m_handle.destroy();
        }
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume() { return std::move(m_handle.promise().value); }

    // For the driver: the outermost task.
    void Start() { m_handle.resume(); }
    bool Done() const { return !m_handle || m_handle.done(); }
    const T& Result() const { return m_handle.promise().value; }

private:
    explicit ScanTask(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

// What one stream's scan is waiting for, and the answer the driver gives it.
class StreamScan {
public:
    explicit StreamScan(unsigned stream) : m_stream(stream) {}
    StreamScan(const StreamScan&) = delete;
    StreamScan& operator=(const StreamScan&) = delete;

    unsigned Stream() const { return m_stream; }
    // True once the driver stopped the scans: the failures since then say nothing of
    // the data.
    bool Stopped() const { return m_stopped; }

    // Awaitable: true when the seek to byte `pos` succeeded.
    auto SeekToByte(int64_t pos) { return SeekAwaiter{*this, pos, false}; }
    // The same for a scan that reads only a few packets there: glances are made before
    // the seeks of long passes, so that scans busy with glances can still join the passes
    // the others wait for.
    auto GlanceAtByte(int64_t pos) { return SeekAwaiter{*this, pos, true}; }

    // Awaitable: the stream's next packet that has a pts; false at the end of the data.
    auto NextPacket(ScannedPacket& packet) {
        struct Awaiter {
            StreamScan& scan;
            ScannedPacket& packet;
            bool await_ready() const noexcept { return !scan.m_replay.empty(); }
            void await_suspend(std::coroutine_handle<> handle) noexcept {
                scan.Wait(Waiting::Packet, handle);
            }
            bool await_resume() const noexcept {
                if (!scan.m_replay.empty()) {
                    packet = scan.m_replay.front();
                    scan.m_replay.pop_front();
                    return true;
                }
                if (scan.m_ok) {
                    packet = scan.m_packet;
                }
                return scan.m_ok;
            }
        };
        return Awaiter{*this, packet};
    }

    // Makes the next NextPacket calls return `packets` again, in order, before any
    // packet read after them; a seek drops those not yet returned. Going back over a
    // few packets this way spares a seek and reading the data again.
    void Replay(std::deque<ScannedPacket> packets) { m_replay = std::move(packets); }

private:
    friend class SharedDemuxer;
    enum class Waiting { Nothing, Seek, Packet };

    struct SeekAwaiter {
        StreamScan& scan;
        int64_t pos;
        bool glance;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept {
            scan.m_replay.clear();  // they came before the seek
            scan.Wait(Waiting::Seek, handle);
            scan.m_seekPos = pos;
            scan.m_glance = glance;
        }
        bool await_resume() const noexcept { return scan.m_ok; }
    };

    void Wait(Waiting what, std::coroutine_handle<> handle) {
        m_waiting = what;
        m_resume = handle;
    }

    unsigned m_stream;
    Waiting m_waiting = Waiting::Nothing;
    std::coroutine_handle<> m_resume;
    int64_t m_seekPos = 0;
    bool m_glance = false;
    bool m_ok = false;
    bool m_stopped = false;
    ScannedPacket m_packet;
    std::deque<ScannedPacket> m_replay;
};

// One scan and the coroutine that runs it.
struct ScanJob {
    StreamScan* scan;
    ScanTask<bool>* task;
};

// Runs every job to its end over `ctx`; afterwards each task's Result() holds its answer.
// `stop`, when given, is asked before every seek and read; once it answers true the scans
// are stopped.
void RunStreamScans(AVFormatContext* ctx, const std::vector<ScanJob>& jobs,
                    const std::function<bool()>& stop = {});

}  // namespace Quilex::Proc
