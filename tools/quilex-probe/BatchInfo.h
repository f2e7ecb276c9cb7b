#pragma once
// Describing many sources at once: each on a worker thread of its own with its own
// parser, the lines written in input order as they become ready and let go once written,
// a source that does not finish within the time limit given up (its worker is left
// behind, another takes its place), and a progress bar on a terminal. The workers stay
// within a window of sources past the oldest one not written yet, so that the batch's
// memory does not depend on the number of sources.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Quilex::Probe {

// How many sources the workers may take past the oldest one whose line is not written
// yet, per job: what waits behind a slow source, and so the batch's memory, stays bounded
// whatever the number of sources.
inline constexpr size_t SOURCES_AHEAD_PER_JOB = 4;

class StderrLog;

struct BatchOptions {
    unsigned jobs = 1;
    std::chrono::milliseconds timeLimit{60000};
    // Where the progress bar is drawn, as the status line under the log (on a terminal);
    // none: nowhere.
    StderrLog* progressLine = nullptr;
};

// One source's output line (without its newline). Throws what opening or describing it
// throws; the batch turns that into the source's error object.
using DescribeFunction = std::function<std::string(const std::string& path)>;

struct BatchOutcome {
    size_t refused = 0;      // sources whose line is an error object
    bool abandoned = false;  // a worker is still busy with a source that was given up
};

// Writes one line per source to `out`, in the order of `sources`.
BatchOutcome RunBatch(const std::vector<std::string>& sources, const DescribeFunction& describe,
                      const BatchOptions& options, std::ostream& out);

// The sources a command line names: every path as it is, or with `recursive`, the files
// under each folder with a media extension the library accepts, in name order.
std::vector<std::string> CollectSources(const std::vector<std::string>& paths, bool recursive);

}  // namespace Quilex::Probe
