/*
 * Runs a function in a forked child under limits on address space and time, so that a crash, hang
 * or runaway allocation there ends the child and not the caller. The child sends the function's
 * string, or an exception's text, through a pipe; the parent reads that to its end and then
 * collects the exit status.
 */
#include "support/Bounded.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>

namespace test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a huge range of addresses for its shadow memory, so an address space
// limit would break it.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// The address space the process holds now, in bytes.
size_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void RunChild(int out, size_t extraBytes, unsigned seconds,
                           const std::function<std::string()>& body) {
    if (!SANITIZED) {
        // Counted after the fork, so what the parent had mapped is included: 300 MiB held plus 64
        // MiB extra gives 364 MiB.
        const rlim_t limit = AddressSpaceInUse() + extraBytes;
        const rlimit bound{limit, limit};
        ::setrlimit(RLIMIT_AS, &bound);
    }
    ::alarm(seconds);
    std::string result;
    try {
        result = body();
    } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
    } catch (...) {
        result = "exception";
    }
    for (size_t done = 0; done < result.size();) {
        const ssize_t n = ::write(out, result.data() + done, result.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    // No destructors of the parent's objects, no gtest output from the child.
    ::_exit(0);
}

}  // namespace

bool MemoryLimitsApply() { return !SANITIZED; }

BoundedResult RunBounded(size_t extraBytes, unsigned seconds,
                         const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return {false, 0, "pipe failed"};
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        RunChild(pipeEnds[1], extraBytes, seconds, body);
    }
    ::close(pipeEnds[1]);
    BoundedResult result;
    char buffer[4096];
    // Read before waiting: a child with more output than the pipe holds would block in write and
    // never exit.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        result.output = "fork failed";
        return result;
    }
    // Also true when the body threw; a child that ran out of time has SIGALRM in signal instead.
    result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace test
