#pragma once
// Stream timestamps to microseconds, with the result of stream_to_global, for the read
// loop: most container time bases (1/1000, 1/12800, 1/25) make the conversion a
// multiplication and a shift, where av_rescale_q divides on every call.
#include <cstdint>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

class TimeScale {
public:
    TimeScale() = default;
    explicit TimeScale(AVRational timeBase) : m_timeBase(timeBase) {
        if (timeBase.num <= 0 || timeBase.den <= 0) {
            return;  // stream_to_global knows what an invalid time base gives
        }
        // microseconds per tick, num * 10^6 / den, in lowest terms p / 2^k
        const int64_t p = int64_t{timeBase.num} * AV_TIME_BASE;
        const int64_t d = av_gcd(p, timeBase.den);
        const int64_t q = timeBase.den / d;
        if ((q & (q - 1)) != 0) {
            return;  // a true division: left to av_rescale_q
        }
        m_factor = p / d;
        while (int64_t{1} << m_shift < q) {
            ++m_shift;
        }
        m_largest = (INT64_MAX - q) / m_factor;
    }

    AVRational TimeBase() const { return m_timeBase; }

    // av_rescale_q(ts, time base, 1/1000000), rounded to the nearest with halves away
    // from zero as it rounds; AV_NOPTS_VALUE stays AV_NOPTS_VALUE.
    avTime ToMicroseconds(int64_t ts) const {
        if (ts == AV_NOPTS_VALUE || m_factor == 0 || ts > m_largest || ts < -m_largest) {
            return stream_to_global(ts, m_timeBase);
        }
        const int64_t half = m_shift > 0 ? int64_t{1} << (m_shift - 1) : 0;
        const int64_t magnitude = ((ts < 0 ? -ts : ts) * m_factor + half) >> m_shift;
        return ts < 0 ? -magnitude : magnitude;
    }

private:
    AVRational m_timeBase{0, 1};
    int64_t m_factor = 0;  // 0: no exact multiplication
    int m_shift = 0;
    int64_t m_largest = 0;  // the largest |ts| whose product cannot overflow
};

}  // namespace Quilex::Proc
