// Listing a DVD. Whole processes: `quilex-probe dvd DISC` against `lsdvd DISC` on the same
// disc (process start-up included, as a user sees it), and with previews (one PNG per
// title); in process: the DVD reader's extraction of every title, without start-up.
//
// The disc is authored once per run in the temp folder with ffmpeg and dvdauthor: two
// titles of 30 and 20 seconds, the first of two cells.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Proc/Parsers/DVD/DVDReader.h"

using namespace Quilex;
using namespace Quilex::Proc;

namespace {

// The path goes unquoted into shell commands and into a printf format, so it must stay free of
// spaces, quotes and percent signs.
const std::string DIR = "/tmp/quilex_bench_dvd";

// The command passes through a shell, so redirections and && chains work; anything but a zero exit
// status counts as failure.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A stream already on disk is reused. The path is returned whatever ffmpeg's result, and Disc()
// judges success by the authoring command alone.
std::string MakeProgramStream(const std::string& name, int seconds) {
    const std::string path = DIR + "/" + name + ".mpg";
    if (!std::filesystem::exists(path)) {
        const std::string d = std::to_string(seconds);
        // Input 0 is the picture, inputs 1 and 2 are tones; the explicit maps keep both tones as
        // separate audio tracks, matching the two audio elements in the dvdauthor XML.
        Run("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
            "testsrc=size=720x576:rate=25:duration=" +
            d + " -f lavfi -i sine=sample_rate=48000:duration=" + d +
            " -f lavfi -i sine=frequency=660:sample_rate=48000:duration=" + d +
            " -map 0:v -map 1:a -map 2:a -target pal-dvd -b:v 2000k " + path);
    }
    return path;
}

// The disc folder, "" when it could not be made.
const std::string& Disc() {
    // The static runs its initialiser on the first call only, so a failure is remembered too:
    // later calls return the same empty string without trying again.
    static const std::string disc = [] {
        const std::string folder = DIR + "/disc";
        if (std::filesystem::exists(folder + "/VIDEO_TS/VIDEO_TS.IFO")) {
            return folder;
        }
        std::filesystem::create_directories(DIR);
        const std::string a = MakeProgramStream("a", 15);
        const std::string b = MakeProgramStream("b", 15);
        const std::string c = MakeProgramStream("c", 20);
        const std::string xml = DIR + "/disc.xml";
        // One pgc becomes one title: a and b give 15 + 15 = 30 seconds, c gives 20. The steps are
        // joined by &&, so a failure in any of them makes Run() false, and the old folder is
        // removed before dvdauthor writes.
        const std::string authored =
            "printf '<dvdauthor><vmgm/><titleset><titles><audio lang=\"en\"/><audio "
            "lang=\"de\"/><pgc><vob file=\"" +
            a + "\"/><vob file=\"" + b + "\"/></pgc><pgc><vob file=\"" + c +
            "\"/></pgc></titles></titleset></dvdauthor>' > " + xml + " && rm -rf " + folder +
            " && VIDEO_FORMAT=PAL dvdauthor -o " + folder + " -x " + xml + " >/dev/null 2>&1";
        return Run(authored) ? folder : std::string();
    }();
    return disc;
}

// Callers build `command` from Disc(), so authoring is over before the timed loop starts. Both
// sides pay for the same shell start.
void TimeProcess(benchmark::State& state, const std::string& command) {
    if (Disc().empty()) {
        state.SkipWithError("could not author the disc with ffmpeg and dvdauthor");
        return;
    }
    for (auto _ : state) {
        if (!Run(command + " >/dev/null 2>&1")) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
}

void BM_LsdvdProcess(benchmark::State& state) { TimeProcess(state, "lsdvd " + Disc()); }
// The work happens in child processes, whose CPU time is not the benchmark's own, so wall-clock
// time has to drive the measurement.
BENCHMARK(BM_LsdvdProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeDvdProcess(benchmark::State& state) {
    TimeProcess(state, std::string(QUILEX_PROBE_BINARY) + " dvd " + Disc());
}
BENCHMARK(BM_ProbeDvdProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeDvdProcessWithPreviews(benchmark::State& state) {
    TimeProcess(state, std::string(QUILEX_PROBE_BINARY) + " dvd " + Disc() + " --preview-dir " +
                           DIR + "/previews");
    // A constant that follows from the two pgc elements authored in Disc(), not a count of the PNG
    // files written.
    state.counters["titles"] = 2;
}
BENCHMARK(BM_ProbeDvdProcessWithPreviews)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReaderExtractsEveryTitle(benchmark::State& state) {
    if (Disc().empty()) {
        state.SkipWithError("could not author the disc with ffmpeg and dvdauthor");
        return;
    }
    const SP<ICodecFactory> codecs = CodecFactoryFF::Create();
    const SP<IFilterFactory> filters = FilterFactoryFF::Create();
    for (auto _ : state) {
        // A new reader in each iteration keeps its creation inside the timing; the factories are
        // made once, outside it.
        const SP<IDVDReader> reader = DVDReader::Create(ioPath(Disc()), codecs, filters);
        int previews = 0;
        // Titles are numbered from 1, so this list must name both titles of the authored disc.
        reader->ExtractTitleInfo({1, 2}, 10, AV_NOPTS_VALUE,
                                 [&](IDVDTitleInfo& info) { previews += info.preview ? 1 : 0; });
        benchmark::DoNotOptimize(previews);
    }
}
BENCHMARK(BM_ReaderExtractsEveryTitle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
