// Presentation times of H.264 streams whose B pictures are not references.
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/CodecParsers/H264CodecParser.h"

namespace Quilex::Proc::CodecParsers {
namespace {

// base + frames * duration; AV_NOPTS_VALUE when the base or the duration is unknown or
// the time does not fit 64 bits (container times can be anything). Arithmetic on the
// marker itself would give times near the most negative number.
int64_t AdvanceFrames(int64_t base, int64_t frames, int64_t duration) {
    int64_t offset = 0;
    int64_t result = 0;
    if (base == AV_NOPTS_VALUE || duration == AV_NOPTS_VALUE ||
        __builtin_mul_overflow(frames, duration, &offset) ||
        __builtin_add_overflow(base, offset, &result)) {
        return AV_NOPTS_VALUE;
    }
    return result;
}

}  // namespace

H264PTSRestorer::H264PTSRestorer(bool isMP4, size_t lengthSize)
    : isMP4(isMP4), lengthSize(lengthSize) {}

void H264PTSRestorer::Push(const SP<const IDataPacket>& packet) {
    if (!packet) {
        if (!pending.empty()) {
            ResolvePending(AV_NOPTS_VALUE);
        }
        return;
    }
    // Classified before anything changes: a packet that cannot be parsed leaves the
    // restorer as it was.
    const H264_Slice_Type sliceType = GetH264Type(packet, isMP4, lengthSize).second;
    int64_t dts = packet->GetDts();
    if (!pending.empty() && sliceType != H264_SLICE_TYPE_B) {
        dts = ResolvePending(dts);
    }
    pending.push_back({packet, {packet->GetPts(), dts}, sliceType});
}

int64_t H264PTSRestorer::ResolvePending(int64_t nextDts) {
    const auto n = static_cast<int64_t>(pending.size());
    const int64_t frame = pending.front().packet->GetDuration();

    // The next reference picture is decoded n frames after the group's first one; without
    // its own decoding time, count forward from the first entry that has one.
    int64_t t = nextDts;
    for (int64_t k = 0; t == AV_NOPTS_VALUE && k < n; ++k) {
        if (pending[k].ts.dts != AV_NOPTS_VALUE) {
            t = AdvanceFrames(pending[k].ts.dts, n - k, frame);
        }
    }

    for (int64_t i = 0; i < n; ++i) {
        Entry& entry = pending[i];
        if (entry.ts.dts == AV_NOPTS_VALUE) {
            entry.ts.dts = AdvanceFrames(t, -(n - i), frame);
        }
        // With B pictures that are never references the decoder holds back one picture:
        // a reference picture comes out when the next reference is decoded, a B picture as
        // soon as it is decoded. (Taking a frame off either would show B pictures before
        // their own decoding time, which no muxer accepts.)
        const bool reference = i == 0 && entry.sliceType != H264_SLICE_TYPE_B;
        entry.ts.pts = reference ? t : entry.ts.dts;
    }
    for (Entry& entry : pending) {
        ready.push_back(std::move(entry));
    }
    pending.clear();
    return t;
}

std::pair<SP<const IDataPacket>, ExternalTS> H264PTSRestorer::Pull() {
    if (ready.empty()) {
        return {nullptr, {0, 0}};
    }
    Entry entry = std::move(ready.front());
    ready.pop_front();
    return {std::move(entry.packet), entry.ts};
}

void H264PTSRestorer::Reset() {
    pending.clear();
    ready.clear();
}

}  // namespace Quilex::Proc::CodecParsers
