// Cost of opening a file with the parser (open-time analysis included) beside bare
// libavformat (avformat_open_input + avformat_find_stream_info) on the same file, in time
// and in bytes read. The files are named by QUILEX_BENCH_OPEN_FILES (colon-separated);
// without it nothing is registered.
//
//   QUILEX_BENCH_OPEN_FILES=a.vob:b.flv parser_open_bench --benchmark_repetitions=5
//
// "bytes_read" is the process's read() total (rchar in /proc/self/io) per open, so a file
// read twice shows as twice its size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace {

long long BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

void BareOpen(benchmark::State& state, const std::string& path) {
    long long bytes = 0;
    for (auto _ : state) {
        const long long before = BytesReadSoFar();
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("avformat_open_input failed");
            return;
        }
        avformat_find_stream_info(ctx, nullptr);
        avformat_close_input(&ctx);
        bytes += BytesReadSoFar() - before;
    }
    state.counters["bytes_read"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void ParserOpen(benchmark::State& state, const std::string& path) {
    long long bytes = 0;
    for (auto _ : state) {
        const long long before = BytesReadSoFar();
        auto parser = Quilex::Proc::ParserFF::Create(Quilex::Core::DataInputFile::Create(path),
                                                     Quilex::Proc::SettingsParser(), nullptr);
        benchmark::DoNotOptimize(parser->GetDuration());
        parser = nullptr;
        bytes += BytesReadSoFar() - before;
    }
    state.counters["bytes_read"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

std::vector<std::string> BenchFiles() {
    std::vector<std::string> files;
    const char* list = std::getenv("QUILEX_BENCH_OPEN_FILES");
    std::string rest = list ? list : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        files.push_back(rest.substr(0, colon));
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return files;
}

const bool registered = [] {
    for (const std::string& file : BenchFiles()) {
        benchmark::RegisterBenchmark(("BareOpen/" + file).c_str(), BareOpen, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ParserOpen/" + file).c_str(), ParserOpen, file)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
