// Packet reading cost: the parser's Read() (timestamp repair, palette carry-over, host
// packet objects) against a bare av_read_frame loop over the same file. The difference
// is the parser's per-packet work, which should stay a few lookups.
//
// The media are made with the ffmpeg command on first use, in bench-media/ beside the
// benchmark program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Host/Core/DataInput.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace {

using namespace Quilex;

// 60 s of a small picture with audio: a few thousand packets, read from the page cache.
std::string Medium(const std::string& extension) {
    std::error_code error;
    const std::filesystem::path dir =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "bench-media";
    std::filesystem::create_directories(dir, error);
    const std::filesystem::path path = dir / ("parser-read." + extension);
    if (!std::filesystem::exists(path)) {
        const std::string partial = path.string() + ".part." + extension;
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
            "testsrc=size=64x48:rate=25:duration=60 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=60 -c:v mpeg2video -g 25 -c:a mp2 "
            "-b:a 64k -fflags +bitexact -flags:v +bitexact -flags:a +bitexact '" +
            partial + "'";
        if (std::system(command.c_str()) != 0) {
            return "";
        }
        std::filesystem::rename(partial, path, error);
    }
    return path.string();
}

void ParserRead(benchmark::State& state, const std::string& extension) {
    const std::string path = Medium(extension);
    if (path.empty()) {
        state.SkipWithError("the ffmpeg command could not make the medium");
        return;
    }
    SP<Proc::IParser> parser =
        Proc::ParserFF::Create(Core::DataInputFile::Create(path), Proc::SettingsParser(), nullptr);
    int64_t packets = 0;
    for (auto _ : state) {
        parser->Seek(parser->GetSeekStream(), 0);
        while (SP<IDataPacket> packet = parser->Read()) {
            benchmark::DoNotOptimize(packet->GetPts());
            ++packets;
        }
    }
    state.SetItemsProcessed(packets);
}

void BareRead(benchmark::State& state, const std::string& extension) {
    const std::string path = Medium(extension);
    AVFormatContext* raw = nullptr;
    if (path.empty() || avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        state.SkipWithError("the medium cannot be opened");
        return;
    }
    FF::InputContextPtr ctx(raw);
    avformat_find_stream_info(ctx.get(), nullptr);
    FF::PacketPtr packet(av_packet_alloc());
    int64_t packets = 0;
    for (auto _ : state) {
        avformat_seek_file(ctx.get(), -1, INT64_MIN, 0, INT64_MAX, 0);
        while (av_read_frame(ctx.get(), packet.get()) >= 0) {
            benchmark::DoNotOptimize(packet->pts);
            av_packet_unref(packet.get());
            ++packets;
        }
    }
    state.SetItemsProcessed(packets);
}

}  // namespace

BENCHMARK_CAPTURE(ParserRead, mpegts, std::string("ts"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareRead, mpegts, std::string("ts"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParserRead, matroska, std::string("mkv"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareRead, matroska, std::string("mkv"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParserRead, vob, std::string("vob"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareRead, vob, std::string("vob"))->Unit(benchmark::kMillisecond);
