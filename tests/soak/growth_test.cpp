// Opens, describes, reads 100 packets from, seeks in and closes each long-run medium
// 2,000 times (QUILEX_GROWTH_ROUNDS) in one process. Once the first 100 rounds have
// warmed the allocator and libavformat's tables, the memory it allocated must stay put, and no
// file descriptor or temporary file may be left behind.
#include <dirent.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "soak/LongRun.h"
#include "soak/ResidentMemory.h"
#include "support/TestMedia.h"

namespace {

constexpr long WARM_UP_ROUNDS = 100;
constexpr long MAX_GROWTH_BYTES = 1024 * 1024;
constexpr size_t PACKETS_PER_ROUND = 100;

// Entries of a folder, "." and ".." aside; -1 when it cannot be read.
long FilesIn(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return -1;
    }
    long count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        count += (name != "." && name != "..") ? 1 : 0;
    }
    ::closedir(dir);
    return count;
}

// The entry for the descriptor that reading the folder holds does not count.
long OpenDescriptors() { return FilesIn("/proc/self/fd") - 1; }

// Temporary files go to a folder of this test's own, so that other processes' files in
// the shared one do not count.
class PrivateTempFolder {
public:
    PrivateTempFolder() {
        if (const char* previous = std::getenv("TMPDIR")) {
            m_previous = previous;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "quilex-growth-XXXXXX");
        if (::mkdtemp(pattern.data())) {
            m_path = pattern;
            ::setenv("TMPDIR", m_path.c_str(), 1);
        }
    }
    ~PrivateTempFolder() {
        if (m_previous) {
            ::setenv("TMPDIR", m_previous->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::optional<std::string> m_previous;
    std::string m_path;
};

void OneRound(const std::string& path) {
    const auto parser = test::OpenThroughFactory(path);
    test::Fingerprint print;
    test::Describe(*parser, print);
    test::Checksum sum;
    test::ReadPackets(*parser, sum, PACKETS_PER_ROUND);
    test::SeekToMiddle(*parser);
    test::ReadPackets(*parser, sum, 1);
}  // the last reference goes: the parser closes

class Growth : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Growth, ManyRoundsLeaveNothingBehind) {
    // glibc raises its mmap threshold each time a large block is freed, after which blocks
    // of that size stay on the heap: when that happens depends on the addresses the process
    // got (its environment moves them), and it shows as a one-off megabyte long after the
    // warm-up. A fixed threshold hands every large block back when it is freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Thousands of rounds would repeat the same warnings thousands of times.
    av_log_set_level(AV_LOG_QUIET);
    FLAGS_minloglevel = google::GLOG_ERROR;
    const std::string path = test::LongRunPath(GetParam());
    ASSERT_FALSE(path.empty());
    const PrivateTempFolder temp;
    ASSERT_FALSE(temp.Path().empty()) << "cannot make a temporary folder";
    const long rounds = std::max(test::EnvNumber("QUILEX_GROWTH_ROUNDS", 2000), WARM_UP_ROUNDS);

    const long descriptorsBefore = OpenDescriptors();
    long residentAfterWarmUp = 0;
    for (long round = 1; round <= rounds; ++round) {
        OneRound(path);
        if (round == WARM_UP_ROUNDS) {
            residentAfterWarmUp = test::ResidentAnonymousBytes();
        }
    }
    const long residentAtEnd = test::ResidentAnonymousBytes();
    const long growth = residentAtEnd - residentAfterWarmUp;

    RecordProperty("rounds", static_cast<int>(rounds));
    RecordProperty("growth_bytes", static_cast<int>(growth));
    std::printf(
        "growth: %s, %ld rounds, anonymous resident %ld KiB after %ld rounds, %+ld KiB at the "
        "end\n",
        GetParam().c_str(), rounds, residentAfterWarmUp / 1024, WARM_UP_ROUNDS, growth / 1024);
    EXPECT_LT(growth, MAX_GROWTH_BYTES) << "resident memory grew after the warm-up";
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "file descriptors left open";
    EXPECT_EQ(FilesIn(temp.Path()), 0) << "temporary files left behind";
}

INSTANTIATE_TEST_SUITE_P(LongRunMedia, Growth, testing::ValuesIn(test::LongRunMedia()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });
