// The batch behind quilex-probe's info PATH..., driven in-process with sources that are
// not opened: how far its workers run ahead of a source that holds the batch up.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BatchInfo.h"

namespace {

using namespace Quilex::Probe;

TEST(BatchInfo, WorkersStayAWindowAheadOfASourceThatHoldsTheBatchUp) {
    constexpr unsigned JOBS = 4;
    const size_t window = JOBS * SOURCES_AHEAD_PER_JOB;
    std::vector<std::string> sources;
    for (size_t i = 0; i < window * 10; ++i) {
        sources.push_back(std::to_string(i));
    }
    std::mutex mutex;
    std::condition_variable changed;
    size_t taken = 0;
    size_t takenWhileHeld = 0;
    const DescribeFunction describe = [&](const std::string& path) {
        std::unique_lock lock(mutex);
        ++taken;
        changed.notify_all();
        if (path == sources.front()) {
            // Held until the workers have gone past the window, or for long enough that
            // they would have: the others take no time at all.
            changed.wait_for(lock, std::chrono::seconds(1), [&] { return taken > window; });
            takenWhileHeld = taken;
        }
        return "{\"path\":\"" + path + "\"}";
    };
    std::ostringstream out;
    RunBatch(sources, describe, {JOBS, std::chrono::seconds(600)}, out);
    EXPECT_LE(takenWhileHeld, window) << "sources taken while the first one held the batch up";
    std::string expected;
    for (const std::string& path : sources) {
        expected += "{\"path\":\"" + path + "\"}\n";
    }
    EXPECT_EQ(out.str(), expected);
}

}  // namespace
