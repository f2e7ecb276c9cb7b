#pragma once
// Describing many sources at once: each on a worker thread of its own with its own
// parser, the lines written in input order as they become ready, a source that does not
// finish within the time limit given up (its worker is left behind, another takes its
// place), and a progress bar on a terminal.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Quilex::Probe {

struct BatchOptions {
    unsigned jobs = 1;
    std::chrono::milliseconds timeLimit{60000};
    bool progress = false;  // draw the progress bar on stderr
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
