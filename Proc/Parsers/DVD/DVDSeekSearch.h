#pragma once
// Where to put the byte position of a DVD title so that reading lands just before a time.
//
// A title's byte stream has no index: a seek tries a byte position, reads up to the first
// timed packet and sees where that landed on the title's timeline. Landings grow with the
// byte position, but not in proportion (bit rates vary, and one landing may be off by a
// navigation unit), so the search keeps the two nearest positions known to land before
// and after the target and interpolates between them.
//
//     DVDSeekSearch search(size, duration, target, tolerance);
//     while (!search.Exhausted()) {
//         if (search.Accept(LandingAfterByteSeek(search.Next()))) return;  // done
//     }
//     LandingAfterByteSeek(search.Before());  // the nearest position before the target
#include <cstdint>

#include "Host/Core/Types.h"

namespace Quilex::Proc {

class DVDSeekSearch {
public:
    // `size` in bytes and `duration` in microseconds are the title's; a landing counts
    // when it lies in [target - tolerance, target].
    DVDSeekSearch(int64_t size, avTime duration, avTime target, avTime tolerance);

    // The position to try next.
    int64_t Next() const { return m_next; }
    // Takes where the seek to Next() landed: the first timed packet's time, or
    // AV_NOPTS_VALUE when nothing timed followed the position. True when the landing
    // counts; otherwise narrows the search and chooses the next position.
    bool Accept(avTime landed);
    // True when no position between the two known ones is left to try.
    bool Exhausted() const { return m_after.position - m_before.position <= MIN_STEP; }
    // The nearest position known to land before the target (0, the title's start, when
    // no try did).
    int64_t Before() const { return m_before.position; }

private:
    // Below one DVD sector no try can land anywhere new.
    static constexpr int64_t MIN_STEP = 2048;

    struct Landing {
        int64_t position;
        avTime time;
    };

    int64_t Between() const;

    avTime m_target;
    avTime m_tolerance;
    // Where the tries aim: inside the window, clear of its later end, since a landing
    // snaps to the start of a navigation unit but may also come out a little late.
    avTime m_aim;
    Landing m_before;
    Landing m_after;
    int64_t m_next = 0;
};

}  // namespace Quilex::Proc
