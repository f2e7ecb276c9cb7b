// Cost of turning a container's tags into the host's metadata tree. A file may carry tens
// of thousands of tags (an MP4 'ilst', Matroska tags): the tree must be built in time
// linear in their number ("BigO" shows the fitted complexity).
#include <benchmark/benchmark.h>

#include <string>

#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace {

// A dictionary of `count` distinct tags. AV_DICT_MULTIKEY appends without searching, so
// building it stays linear too and the benchmark times only the tree.
AVDictionary* ManyTags(int64_t count) {
    AVDictionary* tags = nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const std::string key = "key" + std::to_string(i);
        const std::string value = "value " + std::to_string(i);
        av_dict_set(&tags, key.c_str(), value.c_str(), AV_DICT_MULTIKEY);
    }
    return tags;
}

void MetadataTreeOfManyTags(benchmark::State& state) {
    AVDictionary* tags = ManyTags(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quilex::Proc::GetMetadata(tags));
    }
    av_dict_free(&tags);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(MetadataTreeOfManyTags)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace
