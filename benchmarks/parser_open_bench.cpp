// Opening cost of the container parser. A file whose container duration can be trusted
// must cost no more reading than probing, the first packets and a few seconds of
// frame-rate measurement: the "bytes_read" counter shows how much of the file an open
// reads (compare with "file_bytes"); only sources whose duration cannot be trusted
// (raw ADTS here) are read in full.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

using namespace Quilex;
using namespace Quilex::Proc;

namespace {

// Counts the bytes the parser pulls through a byte input without a path.
class CountingInput : public RefCounted<Core::IDataInput> {
public:
    explicit CountingInput(const std::vector<char>& bytes)
        : m_inner(Core::DataInputMemory::Create(bytes.data(), bytes.size())) {}
    size_t Read(void* buffer, size_t size) override {
        const size_t n = m_inner->Read(buffer, size);
        bytesRead += n;
        return n;
    }
    bool SetPosition(uint64_t position) override { return m_inner->SetPosition(position); }
    uint64_t GetPosition() const override { return m_inner->GetPosition(); }
    int64_t GetSize() const override { return m_inner->GetSize(); }
    ioPath GetPath() const override { return {}; }

    uint64_t bytesRead = 0;

private:
    SP<Core::IDataInput> m_inner;
};

// A 60-second medium made once per run in the temp folder.
std::vector<char> Medium(const std::string& name, const std::string& ffmpegArgs) {
    const std::string path = "/tmp/quilex_bench_" + name;
    std::ifstream existing(path, std::ios::binary);
    if (!existing) {
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y " + ffmpegArgs + " " + path;
        if (std::system(command.c_str()) != 0) {
            return {};
        }
        existing.open(path, std::ios::binary);
    }
    return {std::istreambuf_iterator<char>(existing), std::istreambuf_iterator<char>()};
}

void OpenAndCount(benchmark::State& state, const std::vector<char>& bytes) {
    if (bytes.empty()) {
        state.SkipWithError("could not make the medium with ffmpeg");
        return;
    }
    uint64_t bytesRead = 0;
    for (auto _ : state) {
        const auto input = MakeRef<CountingInput>(bytes);
        const SP<IParser> parser = ParserFF::Create(input, SettingsParser(), nullptr);
        benchmark::DoNotOptimize(parser->GetDuration());
        bytesRead = input->bytesRead;
    }
    state.counters["bytes_read"] = static_cast<double>(bytesRead);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_OpenTrustedMP4(benchmark::State& state) {
    static const std::vector<char> bytes =
        Medium("trusted.mp4",
               "-f lavfi -i testsrc=size=320x240:rate=25:duration=60 -f lavfi -i "
               "sine=sample_rate=44100:duration=60 -c:v mpeg4 -c:a aac -f mp4");
    OpenAndCount(state, bytes);
}
BENCHMARK(BM_OpenTrustedMP4)->Unit(benchmark::kMillisecond);

void BM_OpenMeasuredADTS(benchmark::State& state) {
    static const std::vector<char> bytes =
        Medium("measured.aac", "-f lavfi -i sine=sample_rate=44100:duration=60 -c:a aac -f adts");
    OpenAndCount(state, bytes);
}
BENCHMARK(BM_OpenMeasuredADTS)->Unit(benchmark::kMillisecond);

}  // namespace
