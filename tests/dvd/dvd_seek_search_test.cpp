// The byte search behind DVD title seeks, over made-up titles whose landings (the time of
// the first timed packet after a byte position) are known: constant and uneven bit
// rates, a region whose landings come out as 0, an end without timed packets, and
// landings that contradict each other.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/DVD/DVDSeekSearch.h"

using namespace Quilex;
using namespace Quilex::Proc;

namespace {

constexpr avTime ONE_SECOND = 1000000;
constexpr avTime TOLERANCE = 3 * ONE_SECOND;
constexpr int64_t SIZE = 1400000;
constexpr avTime DURATION = 8 * ONE_SECOND;
constexpr int MAX_TRIES = 10;  // as many as a title seek makes

using Landings = std::function<avTime(int64_t position)>;

// Landings snap to the start of a half-second navigation unit.
avTime Snapped(avTime time) { return time / (ONE_SECOND / 2) * (ONE_SECOND / 2); }

// Byte position -> time for a title whose first `split` bytes hold its first `splitTime`.
Landings TwoRates(int64_t split, avTime splitTime) {
    return [=](int64_t position) {
        if (position < split) {
            return Snapped(av_rescale(position, splitTime, split));
        }
        return Snapped(splitTime +
                       av_rescale(position - split, DURATION - splitTime, SIZE - split));
    };
}

struct Outcome {
    avTime landed = AV_NOPTS_VALUE;  // where reading starts after the seek
    std::vector<int64_t> tries;
};

// Runs the search as a title seek does: up to MAX_TRIES, then the nearest position known
// to land before the target.
Outcome Seek(const Landings& landings, avTime target) {
    DVDSeekSearch search(SIZE, DURATION, target, TOLERANCE);
    Outcome outcome;
    for (int i = 0; i < MAX_TRIES && !search.Exhausted(); ++i) {
        outcome.tries.push_back(search.Next());
        const avTime landed = landings(search.Next());
        if (search.Accept(landed)) {
            outcome.landed = landed;
            return outcome;
        }
    }
    outcome.landed = landings(search.Before());
    return outcome;
}

}  // namespace

TEST(DVDSeekSearch, LandsWithinTheToleranceBeforeTheTarget) {
    struct Case {
        std::string layout;
        Landings landings;
    };
    const std::vector<Case> layouts = {
        {"constant bit rate", TwoRates(SIZE / 2, DURATION / 2)},
        // The first cell holds a tenth of the bytes for half the time: the first try,
        // made at the average rate, lands far too late.
        {"cheap first cell", TwoRates(SIZE / 10, DURATION / 2)},
        {"expensive first cell", TwoRates(SIZE * 9 / 10, DURATION / 2)},
        // The last fifth of the bytes holds nothing timed.
        {"untimed end",
         [](int64_t position) {
             return position >= SIZE * 4 / 5
                        ? AV_NOPTS_VALUE
                        : Snapped(av_rescale(position, DURATION, SIZE * 4 / 5));
         }},
        // The second cell's landings come out as 0 up to three quarters of the bytes
        // (a landing rebased on a clock that has not caught up): a try there must not
        // send the next one back to the title's start.
        {"zero landings in the second cell",
         [](int64_t position) {
             if (position >= SIZE / 2 && position < SIZE * 3 / 4) {
                 return avTime{0};
             }
             return Snapped(av_rescale(position, DURATION, SIZE));
         }},
    };
    for (const Case& layout : layouts) {
        for (const avTime target : std::vector<avTime>{ONE_SECOND, 3 * ONE_SECOND, 4 * ONE_SECOND,
                                                       7500000, 8 * ONE_SECOND}) {
            SCOPED_TRACE(layout.layout + " at " + std::to_string(target));
            const Outcome outcome = Seek(layout.landings, target);
            EXPECT_LE(outcome.landed, target);
            EXPECT_GE(outcome.landed, target - TOLERANCE);
            // No position is tried twice.
            EXPECT_EQ(std::set<int64_t>(outcome.tries.begin(), outcome.tries.end()).size(),
                      outcome.tries.size());
        }
    }
}

TEST(DVDSeekSearch, ALandingAtZeroFarIntoTheTitleMovesTheNextTryOn) {
    DVDSeekSearch search(SIZE, DURATION, 7500000, TOLERANCE);
    const int64_t first = search.Next();
    ASSERT_GT(first, SIZE / 2);
    EXPECT_FALSE(search.Accept(0));
    EXPECT_GT(search.Next(), first);
    EXPECT_EQ(search.Before(), first);
}

TEST(DVDSeekSearch, EndsOnLandingsThatContradictEachOther) {
    // Every even try lands late and every odd one early, whatever the position.
    int calls = 0;
    const Outcome outcome =
        Seek([&](int64_t) { return ++calls % 2 ? 8 * ONE_SECOND : 0; }, 5 * ONE_SECOND);
    EXPECT_LE(outcome.tries.size(), static_cast<size_t>(MAX_TRIES));
    EXPECT_EQ(std::set<int64_t>(outcome.tries.begin(), outcome.tries.end()).size(),
              outcome.tries.size());
}
