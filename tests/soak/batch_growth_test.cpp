// quilex-probe's batch info over 20,000 sources (QUILEX_BATCH_GROWTH_SOURCES) in one
// process, eight at a time, one of them held up halfway for as long as the others would
// take to run to the end. Once the first 1,000 lines are written the batch's memory must
// stay put: a line is let go once written, and the sources behind one that holds the batch
// up wait a bounded window ahead of it instead of piling up their lines.
//
// Each source's line is the one an open of its medium gives, made once per medium: eight
// opens in flight at a time would make the resident memory swing by megabytes from one
// moment to the next, which says nothing about the batch (growth_test.cpp measures the
// opens themselves).
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "BatchInfo.h"
#include "Json.h"
#include "soak/LongRun.h"
#include "soak/ResidentMemory.h"
#include "support/TestMedia.h"

namespace {

constexpr long WARM_UP_LINES = 1000;
constexpr long MAX_GROWTH_BYTES = 2 * 1024 * 1024;
constexpr unsigned JOBS = 8;
// Stands for a source whose open takes long: it is described without being opened.
const std::string HELD_SOURCE = "held-up source";

// Stands for stdout: keeps nothing, counts the lines and takes the resident memory at the
// end of each one from the warm-up on.
class MeasuringOutput : public std::streambuf {
public:
    long lines = 0;
    long residentAfterWarmUp = 0;
    long mostResidentAfterWarmUp = 0;
    long residentAfterLastLine = 0;

protected:
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        for (std::streamsize i = 0; i < size; ++i) {
            overflow(text[i]);
        }
        return size;
    }
    int_type overflow(int_type c) override {
        if (c == '\n' && ++lines >= WARM_UP_LINES) {
            const long resident = test::ResidentAnonymousBytes();
            if (lines == WARM_UP_LINES) {
                residentAfterWarmUp = resident;
            }
            mostResidentAfterWarmUp = std::max(mostResidentAfterWarmUp, resident);
            residentAfterLastLine = resident;
        }
        return traits_type::not_eof(c);
    }
};

// Counts the sources the batch has taken, so that the held-up one can wait for the rest.
class TakenCount {
public:
    void Add() {
        const std::lock_guard lock(m_mutex);
        ++m_taken;
        m_changed.notify_all();
    }
    // Until `count` sources are taken, or `limit` has passed.
    void WaitFor(size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_taken >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_taken = 0;
};

// The line quilex-probe's info gives, near enough: the file's and every stream's
// descriptions.
std::string DescribeOpened(const std::string& path) {
    const auto parser = test::OpenThroughFactory(path);
    Quilex::Probe::Json info;
    info["path"] = path;
    info["format"] = Quilex::Probe::DescriptionToJson(parser->GetFormatFile());
    info["duration"] = parser->GetDuration();
    Quilex::Probe::Json streams = Quilex::Probe::Json::array();
    for (Quilex::Index i = 0; i < parser->GetStreamCount(); ++i) {
        streams.push_back(Quilex::Probe::DescriptionToJson(parser->GetStreamExtInfo(i)));
    }
    info["streams"] = std::move(streams);
    return info.dump(-1, ' ', false, Quilex::Probe::Json::error_handler_t::replace);
}

}  // namespace

TEST(BatchGrowth, ManySourcesTakeNoMoreMemoryThanAFew) {
    // As in growth_test.cpp: a fixed threshold hands every large block back when it is freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    av_log_set_level(AV_LOG_QUIET);
    FLAGS_minloglevel = google::GLOG_ERROR;
    const long count =
        std::max(test::EnvNumber("QUILEX_BATCH_GROWTH_SOURCES", 20000), 2 * WARM_UP_LINES);
    std::map<std::string, std::string> lineOf;  // by path
    for (const char* medium : {"soak.mp4", "soak.mkv", "soak.ts", "soak.aac"}) {
        const std::string path = test::GeneratedMedia(medium);
        ASSERT_FALSE(path.empty());
        lineOf[path] = DescribeOpened(path);
    }
    std::vector<std::string> sources;
    while (static_cast<long>(sources.size()) < count) {
        sources.push_back(std::next(lineOf.begin(), sources.size() % lineOf.size())->first);
    }
    sources[sources.size() / 2] = HELD_SOURCE;

    TakenCount taken;
    const Quilex::Probe::DescribeFunction describe = [&](const std::string& path) {
        taken.Add();
        if (path == HELD_SOURCE) {
            // Held until every other source is taken, which a batch without a window lets
            // happen at once; with one, until the time is up.
            taken.WaitFor(sources.size(), std::chrono::seconds(3));
            return std::string("{\"path\":\"") + HELD_SOURCE + "\"}";
        }
        return lineOf.at(path);
    };
    MeasuringOutput measured;
    std::ostream out(&measured);
    const auto outcome =
        Quilex::Probe::RunBatch(sources, describe, {JOBS, std::chrono::seconds(600)}, out);

    EXPECT_EQ(outcome.refused, 0u);
    ASSERT_EQ(measured.lines, count);
    const long growthAtEnd = measured.residentAfterLastLine - measured.residentAfterWarmUp;
    const long mostGrowth = measured.mostResidentAfterWarmUp - measured.residentAfterWarmUp;
    RecordProperty("sources", static_cast<int>(count));
    RecordProperty("growth_bytes", static_cast<int>(growthAtEnd));
    RecordProperty("most_growth_bytes", static_cast<int>(mostGrowth));
    std::printf(
        "batch growth: %ld sources, anonymous resident %ld KiB after %ld lines, %+ld KiB at "
        "most, %+ld KiB after the last\n",
        count, measured.residentAfterWarmUp / 1024, WARM_UP_LINES, mostGrowth / 1024,
        growthAtEnd / 1024);
    EXPECT_LT(mostGrowth, MAX_GROWTH_BYTES) << "resident memory grew while the batch ran";
    EXPECT_LT(growthAtEnd, MAX_GROWTH_BYTES) << "the batch ended with more memory";
}
