/*
 * Tracks what opening a source has consumed, by the I/O context's byte counter and a steady-clock
 * deadline, and scales partial measurements up to the whole source. The spent state latches in
 * IsSpent, while BytesLeft works from the counter alone. Reads inside a single demuxer call are
 * stopped through the container's interrupt.
 */
#include "Proc/Parsers/ParserFF/OpenBudget.h"

#include <algorithm>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

OpenBudget::OpenBudget(uint64_t maxBytes, double maxSeconds) : m_maxBytes(maxBytes) {
    // Beyond some thirty years the clock arithmetic would overflow: no limit either.
    if (maxSeconds > 0 && maxSeconds < 1e9) {
        m_deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(maxSeconds));
    }
}

bool OpenBudget::IsSpent(const AVFormatContext* ctx) {
    // Latched, so a later context with a lower byte count does not reopen the budget.
    if (m_spent) {
        return true;
    }
    // bytes_read counts every byte the I/O context fetched, re-reads after seeks included.
    const int64_t read = ctx && ctx->pb ? ctx->pb->bytes_read : 0;
    // Reading exactly the limit is still within budget; one byte more spends it.
    m_spent = (m_maxBytes > 0 && read > 0 && static_cast<uint64_t>(read) > m_maxBytes) ||
              (m_deadline && std::chrono::steady_clock::now() >= *m_deadline);
    return m_spent;
}

uint64_t OpenBudget::BytesLeft(const AVFormatContext* ctx) const {
    if (m_maxBytes == 0) {
        return UINT64_MAX;
    }
    const int64_t read = ctx && ctx->pb ? ctx->pb->bytes_read : 0;
    // The cap stops the unsigned subtraction from wrapping: with a limit of 1000, 300 read leaves
    // 700 and 1200 read leaves 0.
    return read <= 0 ? m_maxBytes
                     : m_maxBytes - std::min<uint64_t>(static_cast<uint64_t>(read), m_maxBytes);
}

int64_t ExtrapolateToWholeSource(int64_t measured, int64_t reachedByte, uint64_t size) {
    if (measured <= 0 || reachedByte <= 0 || size == 0 ||
        static_cast<uint64_t>(reachedByte) >= size) {
        return measured;
    }
    // Assumes length grows evenly with bytes: 90000 measured over 2 of 10 MB becomes 450000.
    return av_rescale(measured, static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)),
                      reachedByte);
}

void WithReadsStoppedByBudget(const AVFormatContextSP& context, const std::function<bool()>& spent,
                              const std::function<void()>& work) {
    {
        // The inner block ends the interrupt before the error is cleared below.
        const auto& container = context.container();
        const ReadInterrupt::Scope interrupt(container ? &container->Interrupt() : nullptr, spent);
        work();
    }
    AVFormatContext* ctx = context.get();
    if (ctx && ctx->pb) {
        ctx->pb->error = 0;  // a broken-off read is no fault of the source
    }
}

}  // namespace Quilex::Proc
