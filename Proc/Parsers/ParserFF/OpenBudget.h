#pragma once
// What the analysis at open may still spend: bytes read through the source's I/O and
// time since the analysis began. Analysis steps ask before they seek or read on, so that
// an input built to make them read gigabytes or seek for minutes costs no more than the
// budget; what they found by then is used as an estimate.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "Proc/Parsers/ParserFF/DemuxerContexts.h"

struct AVFormatContext;

namespace Quilex::Proc {

class OpenBudget {
public:
    OpenBudget() = default;  // without limits
    // A zero limit is no limit.
    OpenBudget(uint64_t maxBytes, double maxSeconds);

    // True once the context's I/O has read more than the byte limit, or the time is up;
    // stays true from then on.
    bool IsSpent(const AVFormatContext* ctx);
    bool WasSpent() const { return m_spent; }
    // How many more bytes the context's I/O may read before it has read more than the
    // byte limit; UINT64_MAX without one.
    uint64_t BytesLeft(const AVFormatContext* ctx) const;

private:
    uint64_t m_maxBytes = 0;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    bool m_spent = false;
};

// A measurement that stops at the open budget reads at least this many packets, so that
// there is something to extrapolate from.
constexpr int MIN_MEASURED_PACKETS = 64;

// A length measured over the first `reachedByte` bytes of a source of `size` bytes,
// scaled to all of it (unchanged when either is unknown): what an analysis stopped at the
// budget reports.
int64_t ExtrapolateToWholeSource(int64_t measured, int64_t reachedByte, uint64_t size);

// Runs `work` with every read of the source of `context` failing once `spent` answers
// true: one demuxer call hunting for its next start code would otherwise read on through
// the file past the budget. A read broken off so leaves no error on the source's I/O.
void WithReadsStoppedByBudget(const AVFormatContextSP& context, const std::function<bool()>& spent,
                              const std::function<void()>& work);

}  // namespace Quilex::Proc
