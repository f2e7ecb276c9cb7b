// Sixteen threads open, describe, read, seek and read again the long-run media at the
// same time, each one a different medium at a time, for a bounded time
// (QUILEX_SOAK_SECONDS, 20 s unless set). Every pass must give what a single-threaded
// pass over the same file gives: the factory and the parsers keep no state between
// objects, so threads must not see each other. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soak/LongRun.h"
#include "support/TestMedia.h"

namespace {

constexpr int THREADS = 16;

struct Medium {
    std::string path;
    test::Fingerprint expected;
};

// The first failure of any thread, with what it was doing.
class FirstFailure {
public:
    void Note(const std::string& what) {
        const std::lock_guard lock(m_mutex);
        if (m_text.empty()) {
            m_text = what;
        }
        ++m_count;
    }
    int Count() const {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }
    std::string Text() const {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    int m_count = 0;
};

}  // namespace

TEST(ThreadSoak, SixteenThreadsSeeWhatOneThreadSees) {
    // Tens of thousands of passes would repeat the same demuxer warnings endlessly; set
    // before any thread starts.
    av_log_set_level(AV_LOG_QUIET);
    std::vector<Medium> media;
    for (const std::string& name : test::LongRunMedia()) {
        const std::string path = test::LongRunPath(name);
        ASSERT_FALSE(path.empty());
        media.push_back({path, test::TakeFingerprint(path)});
        ASSERT_GT(media.back().expected.packets, 0u) << name;
    }

    const auto seconds = std::chrono::seconds(test::EnvNumber("QUILEX_SOAK_SECONDS", 20));
    const auto deadline = std::chrono::steady_clock::now() + seconds;
    FirstFailure failure;
    std::atomic<long> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Thread t starts at medium t and moves one on each round, so neighbours are
            // always busy with different files and every file sees many threads.
            for (size_t round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
                const Medium& medium = media[(t + round) % media.size()];
                try {
                    const test::Fingerprint seen = test::TakeFingerprint(medium.path);
                    if (!(seen == medium.expected)) {
                        failure.Note(medium.path + ": " + seen.Difference(medium.expected) +
                                     " differ from the single-threaded pass");
                    }
                } catch (const std::exception& e) {
                    failure.Note(medium.path + ": " + e.what());
                }
                rounds.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    RecordProperty("threads", THREADS);
    RecordProperty("rounds", static_cast<int>(rounds.load()));
    std::printf("thread soak: %d threads, %ld passes over %zu media in %lld s\n", THREADS,
                rounds.load(), media.size(), static_cast<long long>(seconds.count()));
    EXPECT_EQ(failure.Count(), 0) << failure.Text();
    EXPECT_GE(rounds.load(), THREADS) << "every thread should finish at least one pass";
}
