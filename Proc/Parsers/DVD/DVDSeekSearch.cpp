#include "Proc/Parsers/DVD/DVDSeekSearch.h"

#include <algorithm>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

DVDSeekSearch::DVDSeekSearch(int64_t size, avTime duration, avTime target, avTime tolerance)
    : m_target(target),
      m_tolerance(std::max<avTime>(tolerance, 0)),
      m_aim(std::max<avTime>(target - m_tolerance / 3, 0)),
      m_before{0, 0},
      m_after{std::max<int64_t>(size, 0), std::max(duration, target)} {
    // The first try assumes a constant bit rate.
    m_next =
        std::clamp<int64_t>(av_rescale(m_after.position, m_aim, std::max<avTime>(m_after.time, 1)),
                            0, m_after.position);
}

bool DVDSeekSearch::Accept(avTime landed) {
    if (landed != AV_NOPTS_VALUE && landed <= m_target && landed >= m_target - m_tolerance) {
        return true;
    }
    if (landed != AV_NOPTS_VALUE && landed < m_target) {
        // Also a landing at 0 far into the title: the start lies before it, so the next
        // try goes further on, never back to the start.
        m_before = {m_next, landed};
    } else {
        // Late, or nothing timed after it: the target lies before this position.
        m_after = {m_next, landed == AV_NOPTS_VALUE ? std::max(m_after.time, m_target) : landed};
    }
    m_next = Between();
    return false;
}

int64_t DVDSeekSearch::Between() const {
    const int64_t span = m_after.position - m_before.position;
    if (span <= 0) {
        return m_before.position;
    }
    // Interpolate between the two known landings. Landings that do not fit each other (an
    // earlier position landing later) leave no slope to follow: halve the span then.
    const avTime times = m_after.time - m_before.time;
    int64_t step = times > 0 ? av_rescale(span, m_aim - m_before.time, times) : span / 2;
    // Each try takes at least an eighth off the span and never repeats a known position,
    // so the search ends even where landings are far from proportional to the position.
    const int64_t margin = std::max<int64_t>(span / 8, 1);
    return m_before.position + std::clamp(step, margin, std::max(margin, span - margin));
}

}  // namespace Quilex::Proc
