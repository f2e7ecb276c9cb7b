// The H.264 presentation-time restorer fed an arbitrary sequence of packets (payloads,
// key flags and times of any value, unknown times included) mixed with pulls, resets
// and end-of-stream marks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Proc/CodecParsers/H264CodecParser.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace Quilex::Proc::CodecParsers;
using quilex_fuzz::PoisonedPacket;
using quilex_fuzz::Tolerate;

constexpr size_t MAX_PACKETS = 64;
constexpr size_t MAX_PAYLOAD = 64;

// Unknown, a plausible time, or any 64-bit value.
int64_t ConsumeTime(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return AV_NOPTS_VALUE;
        case 1:
            return in.ConsumeIntegralInRange<int64_t>(-10000000, 100000000);
        default:
            return in.ConsumeIntegral<int64_t>();
    }
}

void Drain(IPTSRestorer& restorer) {
    while (restorer.Pull().first) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilex_fuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool lengthPrefixed = in.ConsumeBool();
    const auto lengthSize = in.ConsumeIntegralInRange<size_t>(1, 4);
    // Declared first so that the restorer lets go of the packets before they go.
    std::vector<std::unique_ptr<PoisonedPacket>> packets;
    H264PTSRestorer restorer(lengthPrefixed, lengthSize);
    while (in.remaining_bytes() > 0 && packets.size() < MAX_PACKETS) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                Drain(restorer);
                break;
            case 1:
                restorer.Reset();
                break;
            case 2:
                restorer.Push(nullptr);
                break;
            default: {
                const bool key = in.ConsumeBool();
                const int64_t pts = ConsumeTime(in);
                const int64_t dts = ConsumeTime(in);
                const int64_t duration = ConsumeTime(in);
                const std::vector<uint8_t> payload =
                    in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, MAX_PAYLOAD));
                packets.push_back(std::make_unique<PoisonedPacket>(payload.data(), payload.size(),
                                                                   key, Quilex::MEDIA_TYPE_VIDEO,
                                                                   pts, dts, duration));
                Tolerate([&] { restorer.Push(packets.back()->Get()); });
                break;
            }
        }
    }
    restorer.Push(nullptr);
    Drain(restorer);
    return 0;
}
