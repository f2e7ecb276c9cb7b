// Per-packet costs of the AAC and HEVC tools that muxers call on every packet, and of
// the parameter-set decoding done once per stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "Host/Core/Packet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/CodecParsers/AACCodecParser.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"

namespace cp = Quilex::Proc::CodecParsers;
using Bytes = std::vector<uint8_t>;

namespace {

// `key` also picks the media type: true makes a video key packet, false an audio packet. The AAC
// benchmarks therefore pass false.
Quilex::SP<Quilex::IDataPacket> MakePacket(const Bytes& payload, bool key) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, static_cast<int>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet->data);
    // Set after av_new_packet(), which resets the packet's fields to their defaults.
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    return Quilex::DataPacketFF::Create(
        packet, key ? Quilex::MEDIA_TYPE_VIDEO : Quilex::MEDIA_TYPE_AUDIO, 0, 0, 0);
}

// A stereo LC frame of 400 bytes behind its ADTS header.
Bytes AdtsFrame() {
    // An ADTS header carries the length of the whole frame, header included, so this size and the
    // header bytes have to change together.
    Bytes frame(400, 0x5A);
    const Bytes header = {0xFF, 0xF1, 0x50, 0x80, 0x32, 0x1F, 0xFC};
    std::copy(header.begin(), header.end(), frame.begin());
    return frame;
}

// Goes in front of each unit in ParameterSets(); the units themselves are stored without start
// codes.
const Bytes START_CODE = {0, 0, 0, 1};
// The 00 00 03 runs are emulation prevention and belong to the coded unit; taking the 03 bytes out
// would change what a decoder reads.
const Bytes VPS_UNIT = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                        0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x95, 0x94, 0x09};
const Bytes SPS_UNIT = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                        0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0xA0, 0x30,
                        0x81, 0x05, 0x96, 0x56, 0x54, 0xA4, 0xC2, 0xF0, 0x16, 0x80,
                        0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0C, 0x84};
const Bytes PPS_UNIT = {0x44, 0x01, 0xC0, 0x73, 0xC1, 0x89};

// Joins the three units in Annex B form, in the order VPS, SPS, PPS: 24 + 40 + 6 bytes plus three
// 4-byte start codes make 82.
Bytes ParameterSets() {
    Bytes out;
    // The list holds pointers, so the vectors are not copied just to be walked.
    for (const Bytes* unit : {&VPS_UNIT, &SPS_UNIT, &PPS_UNIT}) {
        out.insert(out.end(), START_CODE.begin(), START_CODE.end());
        out.insert(out.end(), unit->begin(), unit->end());
    }
    return out;
}

void BM_ExtractADTSHeader(benchmark::State& state) {
    // The packet is built once, outside the loop, so the timing covers the header parsing and not
    // the allocation.
    const auto packet = MakePacket(AdtsFrame(), false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cp::ExtractADTSHeader(*packet->GetAVPacket()));
    }
}
BENCHMARK(BM_ExtractADTSHeader);

void BM_RemoveADTSHeader(benchmark::State& state) {
    const auto packet = MakePacket(AdtsFrame(), false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cp::RemoveADTSHeader(packet));
    }
}
BENCHMARK(BM_RemoveADTSHeader);

void BM_InsertADTSHeader(benchmark::State& state) {
    // A raw frame without a header: 393 bytes plus a 7-byte ADTS header give the 400 bytes of
    // AdtsFrame().
    const auto packet = MakePacket(Bytes(393, 0x5A), false);
    // The fixed header is derived from the two-byte AudioSpecificConfig once, before the loop, so
    // only the per-packet insertion is timed.
    const Quilex::SP<const Quilex::IBlob> header =
        cp::ASCExtradataToADTSFixedHeader(Quilex::BlobFF::Create(Bytes{0x12, 0x10}.data(), 2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cp::InsertADTSHeader(packet, header, true));
    }
}
BENCHMARK(BM_InsertADTSHeader);

void BM_HEVCDecodeSPS(benchmark::State& state) {
    const Bytes parameterSets = ParameterSets();
    // Declared outside the loop and decoded into again each time, so constructing it is not
    // measured.
    cp::HEVC_SPS sps;
    for (auto _ : state) {
        cp::HEVCDecodeSPS(parameterSets.data(), parameterSets.size(), sps);
        benchmark::DoNotOptimize(sps);
    }
}
BENCHMARK(BM_HEVCDecodeSPS);

// A key frame of `range` bytes gets the parameter sets in front: one split, one copy.
void BM_InsertHEVCExtradata(benchmark::State& state) {
    // An IDR slice header, then filler.
    Bytes frame(static_cast<size_t>(state.range(0)), 0xA5);
    // A three-byte start code and the two-byte NAL header. The frame must hold at least these 5
    // bytes, and the 0xA5 filler has no zeros that could form another start code.
    const uint8_t header[] = {0, 0, 1, 0x26, 0x01};
    std::copy(std::begin(header), std::end(header), frame.begin());
    const auto packet = MakePacket(frame, true);
    const Bytes parameterSets = ParameterSets();
    const auto extradata = Quilex::BlobFF::Create(parameterSets.data(), parameterSets.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(cp::InsertHEVCExtradata(packet, extradata));
    }
    // Counts the frame's bytes only; the 82 bytes of parameter sets are left out of the
    // throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_InsertHEVCExtradata)->Arg(4096)->Arg(1 << 20);

}  // namespace
