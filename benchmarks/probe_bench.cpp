// quilex-probe for many files and for pictures, as whole processes the way a user runs
// them: `info -j 8` over 1,000 small files against a shell loop of
// `ffprobe -show_format -show_streams` over the same files, and one thumbnail against
// `ffmpeg -ss T -i F -frames:v 1 out.png`.
//
// The files are made once per run in the temp folder with ffmpeg: one small MP4 (H.264 and
// AAC, 2 s) copied 1,000 times, and a 60-second 720p clip for the thumbnails.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string DIR = "/tmp/quilex_bench_probe";
const std::string PROBE = QUILEX_PROBE_BINARY;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The folder of 1,000 small files, "" when it could not be made.
const std::string& Files() {
    static const std::string files = [] {
        const std::string folder = DIR + "/files";
        if (std::filesystem::exists(folder + "/999.mp4")) {
            return folder;
        }
        std::filesystem::create_directories(folder);
        const std::string one = DIR + "/one.mp4";
        const bool made =
            Run("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                "testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 -c:v "
                "libx264 -preset ultrafast -c:a aac " +
                one) &&
            Run("for i in $(seq 0 999); do cp " + one + " " + folder + "/$i.mp4; done");
        return made ? folder : std::string();
    }();
    return files;
}

const std::string& Clip() {
    static const std::string clip = [] {
        const std::string path = DIR + "/clip720p.mp4";
        if (std::filesystem::exists(path)) {
            return path;
        }
        std::filesystem::create_directories(DIR);
        return Run("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                   "testsrc=size=1280x720:rate=25:duration=60 -c:v libx264 -preset ultrafast "
                   "-g 250 " +
                   path)
                   ? path
                   : std::string();
    }();
    return clip;
}

void TimeProcess(benchmark::State& state, const std::string& input, const std::string& command) {
    if (input.empty()) {
        state.SkipWithError("could not make the media with ffmpeg");
        return;
    }
    for (auto _ : state) {
        if (!Run(command + " >/dev/null 2>&1")) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
}

void BM_ProbeInfoJobs8Over1000Files(benchmark::State& state) {
    TimeProcess(state, Files(), PROBE + " info -j 8 --recursive " + Files());
    state.counters["files"] = 1000;
}
BENCHMARK(BM_ProbeInfoJobs8Over1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FFprobeLoopOver1000Files(benchmark::State& state) {
    TimeProcess(state, Files(),
                "for f in " + Files() +
                    "/*.mp4; do ffprobe -v error -show_format -show_streams \"$f\"; done");
    state.counters["files"] = 1000;
}
BENCHMARK(BM_FFprobeLoopOver1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeThumbnailAt30s(benchmark::State& state) {
    TimeProcess(state, Clip(),
                PROBE + " thumbnail " + Clip() + " --at 30 --force --output " + DIR + "/ours.png");
}
BENCHMARK(BM_ProbeThumbnailAt30s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FFmpegThumbnailAt30s(benchmark::State& state) {
    TimeProcess(state, Clip(),
                "ffmpeg -nostdin -y -ss 30 -i " + Clip() + " -frames:v 1 " + DIR + "/theirs.png");
}
BENCHMARK(BM_FFmpegThumbnailAt30s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
