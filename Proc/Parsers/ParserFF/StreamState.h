#pragma once
// What the container parser keeps of one stream, from the open-time analysis to reading
// and seeking: one of these per stream of the demuxer context, in the context's order,
// so that a stream's state is found, grown and reordered in one place.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Blob.h"
#include "Host/Core/Types.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/TimeScale.h"

namespace Quilex::Proc {

// One chapter of a VOB/VRO file: timestamps in the stream's time base, positions in bytes.
struct VOBChapter {
    int64_t startPts = 0;
    int64_t endPts = 0;
    int64_t shift = 0;  // added to pts and dts of the chapter's packets
    int64_t startPos = 0;
    int64_t endPos = 0;
};

// Where a stream's first packet lay when the source was opened: byte position (-1 when
// unknown) and decoding time, else presentation time (AV_NOPTS_VALUE when the stream had
// no packet among the first ones).
struct StreamStart {
    int64_t pos = -1;
    int64_t ts = AV_NOPTS_VALUE;
};

// What packet reading carries from one packet of a stream to the next; saved before a
// seek, so that a seek which fails can give it back.
struct StreamReading {
    // The pts given to the next packet that has neither pts nor dts.
    int64_t seekPts = 0;
    // The dts of the last packet delivered (after repair), AV_NOPTS_VALUE when unknown;
    // cleared by every seek. Seeking asks it where the stream stands.
    int64_t deliveredDts = AV_NOPTS_VALUE;
    bool firstPacketSeen = false;
    // The palette in force (paletted video), attached to packets that carry none.
    std::vector<uint8_t> palette;
    // (pts, duration) of the last packet, for timestamp repair; none before the first.
    std::optional<std::pair<int64_t, int64_t>> lastPts;
    // The VOB/VRO chapter the last packet lay in.
    int currentChapter = 0;
};

// Where each stream's timed packets end (pts plus duration, stream time base;
// AV_NOPTS_VALUE for a stream with none) over a stretch of the file, and the longest
// packet among them (microseconds).
struct StreamEnds {
    std::vector<int64_t> ends;
    avTime longestPacket = 0;
};

struct StreamState {
    StreamReading reading;
    // Subtracted from pts and dts of every packet (stream time base).
    int64_t timeShift = 0;
    // Subtracted from the dts of every packet where the parser shifts decoding times
    // (MPEG-TS, added subtitle streams).
    int64_t dtsShift = 0;
    // One of the main streams (the first of its kind, or marked default).
    bool main = false;
    // The palette in force at the start of the source: seeks to the start bring it back.
    std::vector<uint8_t> openingPalette;
    StreamStart start;
    // The conversion of its timestamps to microseconds, kept for its time base.
    TimeScale timeScale;
    // Its description, made when first asked for.
    SP<const Conf::IFormatCodec> description;
    // Its bitrate where the analysis replaced a wrong or missing one (shared out of the
    // file's, or measured).
    std::optional<int64_t> correctedBitrate;
    // Codec data found in its first packet (MPEG user data, an ADTS header).
    SP<const IBlob> packetExtradata;
    // Its own duration (microseconds) as the container declares it.
    std::optional<avTime> declaredDuration;
    // Its VOB/VRO chapters, once the chapter detection scanned it.
    std::optional<std::vector<VOBChapter>> vobChapters;
    // Leading samples its decoder drops (the skip count on its first packet).
    int64_t initialPadding = 0;
};

}  // namespace Quilex::Proc
