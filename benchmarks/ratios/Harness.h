#pragma once
// A small harness of interleaved rounds: the two sides of a figure run one after the
// other in every round, so that a change of clock speed or cache state touches both
// alike, and each side's figure is the median of its rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Seconds `action` takes; `prepare` runs first, outside the timing.
inline double Seconds(const std::function<void()>& action,
                      const std::function<void()>& prepare = {}) {
    if (prepare) {
        prepare();
    }
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Side {
    std::function<void()> action;
    std::function<void()> prepare;  // outside the timing, before every run
};

struct Pair {
    double ours = 0;       // median seconds
    double reference = 0;  // median seconds
};

// Runs both sides `rounds` times, interleaved, after one warm-up run each.
inline Pair Interleaved(const Side& ours, const Side& reference, int rounds) {
    Seconds(ours.action, ours.prepare);
    Seconds(reference.action, reference.prepare);
    std::vector<double> a;
    std::vector<double> b;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(Seconds(ours.action, ours.prepare));
        b.push_back(Seconds(reference.action, reference.prepare));
    }
    return {Median(a), Median(b)};
}

// Median seconds of one side alone.
inline double Alone(const Side& side, int rounds) {
    Seconds(side.action, side.prepare);
    std::vector<double> runs;
    for (int r = 0; r < rounds; ++r) {
        runs.push_back(Seconds(side.action, side.prepare));
    }
    return Median(runs);
}

}  // namespace bench
