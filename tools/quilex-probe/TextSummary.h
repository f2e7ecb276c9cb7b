#pragma once
// The summary `info --text` prints for a person: a General section, then one section per
// stream, each line a label and a value with its unit, aligned, never wider than
// SUMMARY_COLUMNS.
#include <string>

#include "Json.h"

namespace Quilex::Probe {

inline constexpr size_t SUMMARY_COLUMNS = 100;

struct SummaryOptions {
    // Long values whole, on one line however long, instead of cut with "...".
    bool full = false;
};

// The text for `info`, the object `info` prints as JSON. A stream description may carry a
// "profile" the JSON form has no place for (InfoCommand adds the H.264 and HEVC ones).
std::string SummaryText(const Json& info, const SummaryOptions& options = {});

// "h:mm:ss.mmm" for a time in microseconds.
std::string ClockTime(int64_t microseconds);
// A rate as people write frame rates: 25, 29.97, 23.976 (at most three decimals).
std::string DecimalRate(int64_t numerator, int64_t denominator);

}  // namespace Quilex::Probe
