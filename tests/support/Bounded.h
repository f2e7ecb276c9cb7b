#pragma once
// Runs a piece of a test in a child process under a memory and a time limit, so that
// an input that would cost gigabytes or minutes fails its test instead of the machine:
//
//   const test::BoundedResult r = test::RunBounded(256 << 20, 10, [&] { return Probe(); });
//   EXPECT_EQ(r.output, "refused 37");
//
// Under AddressSanitizer the address-space limit cannot be set (the sanitizer reserves
// terabytes of shadow memory); only the time limit holds there.
#include <functional>
#include <string>

namespace test {

struct BoundedResult {
    bool finished = false;  // the child returned normally
    int signal = 0;         // what stopped it otherwise (SIGALRM: out of time)
    std::string output;     // what `body` returned
};

// True when memory limits are in force (false in a sanitizer build).
bool MemoryLimitsApply();

// Runs `body` in a forked child whose address space may grow by `extraBytes` beyond what
// it holds at the fork, killed after `seconds`.
BoundedResult RunBounded(size_t extraBytes, unsigned seconds,
                         const std::function<std::string()>& body);

}  // namespace test
