// Per-packet costs of the H.264 tools: NAL scanning and packet conversion between the
// length-prefixed and the Annex B framing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Blob.h"
#include "Host/Core/Packet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"

namespace cp = Quilex::Proc::CodecParsers;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes AVCC_RECORD{1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    5,    0x67, 0x42,
                        0xC0, 0x1E, 0xD9, 1,    0,    4,    0x68, 0xCE, 0x3C, 0x80};

// Slice-like payload: random bytes without 00 00 0x sequences, as emulation prevention
// leaves them in real slices.
Bytes SliceData(size_t size, uint8_t header, unsigned seed) {
    std::mt19937 random(seed);
    Bytes unit(size);
    unit[0] = header;
    for (size_t i = 1; i < size; ++i) {
        unit[i] = static_cast<uint8_t>(random());
        if (i >= 2 && unit[i - 1] == 0 && unit[i - 2] == 0 && unit[i] <= 3) {
            unit[i] = 0x55;
        }
    }
    return unit;
}

// `units` slices of `unitSize` bytes behind 4-byte lengths.
Bytes LengthPrefixed(size_t units, size_t unitSize) {
    Bytes out;
    for (size_t u = 0; u < units; ++u) {
        const Bytes unit = SliceData(unitSize, 0x41, static_cast<unsigned>(u));
        const auto n = static_cast<uint32_t>(unit.size());
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Quilex::SP<Quilex::IDataPacket> MakePacket(const Bytes& payload, bool key) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, static_cast<int>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet->data);
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    return Quilex::DataPacketFF::Create(packet, Quilex::MEDIA_TYPE_VIDEO, 0, 0, 40000);
}

// Splitting an Annex B buffer: the scan for 00 00 01 dominates.
void BM_FindAnnexBNalus(benchmark::State& state) {
    const auto unitSize = static_cast<size_t>(state.range(0));
    Bytes buffer = LengthPrefixed(8, unitSize);
    cp::InplaceConvertMP4ToAnnexB(buffer.data(), buffer.size(), 4);
    cp::NaluList nalus;
    for (auto _ : state) {
        nalus.clear();
        cp::FindAnnexBNalus(buffer.data(), buffer.size(), nalus);
        benchmark::DoNotOptimize(nalus.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_FindAnnexBNalus)->Arg(64)->Arg(4096)->Arg(65536);

// A non-key packet with 4-byte lengths: overwritten in place, no allocation. A converted
// payload holds start codes, which no longer read as lengths, so every iteration restores
// it outside the timing.
void BM_Mp4toAnnexB_NonKeyInPlace(benchmark::State& state) {
    const Bytes payload = LengthPrefixed(4, static_cast<size_t>(state.range(0)));
    const auto packet = MakePacket(payload, false);
    const auto extradata = Quilex::BlobFF::Create(AVCC_RECORD.data(), AVCC_RECORD.size());
    uint8_t* data = packet->GetData()->GetData();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(data, payload.data(), payload.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            cp::Mp4toAnnexB(packet, 4, extradata, Quilex::Conf::IFormatCodecVideo::CODEC_ID_H264));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Mp4toAnnexB_NonKeyInPlace)->Arg(1500)->Arg(65536);

// A key frame: the parameter sets go in front, one exactly sized new packet.
void BM_Mp4toAnnexB_Key(benchmark::State& state) {
    const Bytes payload = LengthPrefixed(4, static_cast<size_t>(state.range(0)));
    const auto packet = MakePacket(payload, true);
    const auto extradata = Quilex::BlobFF::Create(AVCC_RECORD.data(), AVCC_RECORD.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cp::Mp4toAnnexB(packet, 4, extradata, Quilex::Conf::IFormatCodecVideo::CODEC_ID_H264));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Mp4toAnnexB_Key)->Arg(1500)->Arg(65536);

// Annex B back to 4-byte lengths: a scan and one exactly sized new packet.
void BM_AnnexBtoMp4(benchmark::State& state) {
    Bytes payload = LengthPrefixed(4, static_cast<size_t>(state.range(0)));
    cp::InplaceConvertMP4ToAnnexB(payload.data(), payload.size(), 4);
    const auto packet = MakePacket(payload, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cp::AnnexBtoMp4(packet, 4));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_AnnexBtoMp4)->Arg(1500)->Arg(65536);

// Slice classification, done per packet by the presentation-time restorer.
void BM_GetH264Type(benchmark::State& state) {
    Bytes payload = LengthPrefixed(1, 4096);
    payload[4] = 0x01;
    payload[5] = 0x9E;  // first_mb_in_slice 0, slice_type 1 (B)
    const auto packet = MakePacket(payload, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cp::GetH264Type(packet, true, 4));
    }
}
BENCHMARK(BM_GetH264Type);

}  // namespace
