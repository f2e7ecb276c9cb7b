// Chapter detection for DVD video (.vob, .dat) and DVD recorder (.vro) files.
//
// Such files are MPEG program streams made of cells whose timestamps restart or jump, so
// their packets do not form one timeline and libavformat's duration is wrong. One scan
// per video and audio stream cuts the file into chapters at every timestamp jump and
// gives each chapter the shift that makes it start where the chapters before it end;
// packet reading adds the shift of the chapter in which a packet's byte position lies.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <glog/logging.h>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

namespace {

// A timestamp jump forward of more than this (about 11.1 s at 90 kHz) starts a new
// chapter.
constexpr long long DISCONTINUITY = 1000000;
// Backwards, timestamps only go as far as the reordering of a few frames (B-frames shown
// before the picture stored ahead of them); a jump back beyond this many frame durations,
// whatever its size, is a cell whose timestamps start again.
constexpr long long REORDERED_FRAMES = 8;
// The frame duration assumed where packets carry none: 0.1 s at 90 kHz.
constexpr long long UNKNOWN_FRAME_TICKS = 9000;
// Packets examined for the smallest timestamp at the start of a chapter: with B-frames
// the first packet is not the earliest picture.
constexpr int START_PACKETS = 10;
// A chapter is scanned packet by packet up to this size (or 1.5 times the previous
// scan); beyond it its end is located by probing the byte rate.
constexpr long long CHAPTER_SCAN_LIMIT = 20000000;
constexpr long long PROBE_STEP = 10000000;
// Byte-rate probes continue while the timestamp-per-byte rate stays within this many
// percent, then within the last deviation (at least 2 percent).
constexpr long long INITIAL_RATE_TOLERANCE = 5;
constexpr long long MIN_RATE_TOLERANCE = 2;
// Audio and video chapters cover the same cell when their durations differ by less
// than this many percent.
constexpr float SAME_CHAPTER_PERCENT = 5.0f;

// One end of a chapter: a byte position and a timestamp.
struct ChapterPoint {
    long long pos;
    long long pts;
};

bool SeekToByte(AVFormatContext* ctx, long long pos) {
    return av_seek_frame(ctx, -1, pos, AVSEEK_FLAG_BYTE) >= 0;
}

}  // namespace

bool ParserFF::FindEndOfChapter(AVFormatContext* ctx, long long position, long long maxBytes,
                                long long& endPts, long long& nextPts, long long& endPos,
                                long long& scanned, unsigned stream) {
    PacketDesc desc;
    long long start = 0;
    long long maxPts = 0;
    if (position > 0) {
        // The caller has already read the chapter's first packet.
        start = position;
        maxPts = endPts;
    } else {
        if (!SeekToByte(ctx, -position) || !GetCurrentPacketPosition(ctx, stream, desc)) {
            return false;
        }
        start = desc.pos >= 0 ? desc.pos : -position;
        maxPts = desc.pts;
    }

    long long prevPos = start;
    long long prevSize = 0;
    long long prevDuration = 0;
    long long longestFrame = 0;
    while (GetCurrentPacketPosition(ctx, stream, desc)) {
        const long long pos = desc.pos >= 0 ? desc.pos : prevPos + prevSize;
        if (pos < prevPos) {
            continue;
        }
        nextPts = desc.pts;
        endPos = pos;
        scanned = pos - start;
        const int64_t gap = av_sat_sub64(desc.pts, maxPts);
        const long long reorderSlack =
            REORDERED_FRAMES * (longestFrame > 0 ? longestFrame : UNKNOWN_FRAME_TICKS);
        if (gap > DISCONTINUITY || gap < -std::min(reorderSlack, DISCONTINUITY)) {
            endPts = maxPts + 2 * prevDuration;
            // The next chapter's first packets may be reordered: start it at the
            // smallest timestamp among them.
            for (int i = 0; i < START_PACKETS && GetCurrentPacketPosition(ctx, stream, desc); ++i) {
                nextPts = std::min<long long>(nextPts, desc.pts);
            }
            return true;
        }
        if (maxBytes > 0 && scanned > maxBytes) {
            return false;
        }
        maxPts = std::max<long long>(maxPts, desc.pts);
        prevPos = pos;
        prevSize = desc.size;
        prevDuration = desc.duration;
        longestFrame = std::max<long long>(longestFrame, desc.duration);
    }
    endPts = maxPts + 2 * prevDuration;
    endPos = prevPos;
    nextPts = AV_NOPTS_VALUE;
    return true;
}

long long ParserFF::ProbeChapterEnd(long long size, long long startPos, long long endPos,
                                    long long endPts, long long nextPts, unsigned stream,
                                    bool& failed) {
    AVFormatContext* ctx = m_formatContext.get();
    failed = false;
    const long long steps = (size - endPos) / PROBE_STEP;
    if (steps < 2 || nextPts == AV_NOPTS_VALUE || endPos < startPos) {
        return 0;  // too little left to probe, or no rate measured to compare with
    }
    long long tolerance = INITIAL_RATE_TOLERANCE;
    long long prevTsSpan = nextPts - endPts;
    long long prevByteSpan = endPos - startPos;
    for (long long i = 1; i <= steps - 1; ++i) {
        const long long probePos = endPos + i * PROBE_STEP;
        PacketDesc desc;
        if (!SeekToByte(ctx, probePos) || !GetCurrentPacketPosition(ctx, stream, desc)) {
            failed = true;
            return 0;
        }
        const long long tsSpan = desc.pts - endPts;
        const long long byteSpan = (desc.pos >= 0 ? desc.pos : probePos) - startPos;
        // Spans that do not grow cannot be compared: the rate broke down before here.
        if (tsSpan <= 0 || byteSpan <= 0 || prevTsSpan < 0 || prevByteSpan < 0) {
            return i - 1;
        }
        const long long tsRatio = av_rescale(1000, prevTsSpan, tsSpan);
        const long long byteRatio = av_rescale(1000, prevByteSpan, byteSpan);
        if (byteRatio == 0) {
            return i - 1;  // no byte rate to compare with: stop at the previous probe
        }
        const long long deviation = std::llabs(tsRatio * 100 / byteRatio - 100);
        if (deviation > tolerance) {
            return i - 1;
        }
        tolerance = deviation < 3 ? MIN_RATE_TOLERANCE : deviation;
        prevTsSpan = tsSpan;
        prevByteSpan = byteSpan;
    }
    return steps - 1;
}

bool ParserFF::DetectVOBChapters(unsigned stream, std::vector<long long>& durations) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || stream >= ctx->nb_streams) {
        return false;
    }
    const long long size = static_cast<long long>(GetSize());

    PacketDesc desc;
    if (!SeekToByte(ctx, 0) || !GetCurrentPacketPosition(ctx, stream, desc)) {
        return false;
    }
    long long startPos = std::max<long long>(desc.pos, 0);
    long long startPts = desc.pts;
    for (int i = 1; i < START_PACKETS && GetCurrentPacketPosition(ctx, stream, desc); ++i) {
        startPts = std::min<long long>(startPts, desc.pts);
    }
    // Back to the first packet, so the scan continues right after it.
    if (SeekToByte(ctx, 0)) {
        GetCurrentPacketPosition(ctx, stream, desc);
    }

    std::vector<ChapterPoint> points{{startPos, startPts}};
    long long scanned = 0;
    for (;;) {
        long long endPts = startPts;
        long long nextPts = AV_NOPTS_VALUE;
        long long endPos = -1;
        const long long limit = std::max<long long>(CHAPTER_SCAN_LIMIT, 3 * scanned / 2);
        if (!FindEndOfChapter(ctx, startPos, limit, endPts, nextPts, endPos, scanned, stream)) {
            // A long chapter without a jump: skip ahead while the byte rate holds, then
            // scan the rest of it packet by packet.
            bool failed = false;
            const long long probe =
                ProbeChapterEnd(size, startPos, endPos, endPts, nextPts, stream, failed);
            if (failed) {
                return false;
            }
            const long long from = -(endPos + probe * PROBE_STEP);
            if (!FindEndOfChapter(ctx, from, CHAPTER_SCAN_LIMIT, endPts, nextPts, endPos, scanned,
                                  stream) &&
                !FindEndOfChapter(ctx, from, 0, endPts, nextPts, endPos, scanned, stream)) {
                nextPts = AV_NOPTS_VALUE;
                endPos = -1;
            }
        }
        if (endPos <= 0) {
            // No byte position to continue from: a further scan would restart at the
            // beginning of the file.
            nextPts = AV_NOPTS_VALUE;
        }
        startPos = endPos;
        points.push_back({endPos - 1, endPts});
        if (nextPts == AV_NOPTS_VALUE) {
            break;
        }
        points.push_back({endPos, nextPts});
        startPts = nextPts;
    }

    SeekToByte(ctx, 0);
    points.front().pos = 0;
    points.back().pos = size;

    std::vector<vobChapter>& chapters = m_vobChapters[stream];
    long long total = 0;
    for (size_t k = 0; k + 1 < points.size(); k += 2) {
        const ChapterPoint& start = points[k];
        const ChapterPoint& end = points[k + 1];
        const vobChapter chapter{start.pts, end.pts, total - start.pts, start.pos, end.pos};
        chapters.push_back(chapter);
        VLOG(4000) << "[" << stream << "]: " << k / 2 << ": "
                   << "size " << (end.pos - start.pos) << " ---> " << (end.pts - start.pts)
                   << ", start: " << start.pts << " (" << start.pos << "), end: " << end.pts << " ("
                   << end.pos << "), shift: " << chapter.shift;
        total += end.pts - start.pts;
    }
    durations.push_back(av_rescale_q(total, ctx->streams[stream]->time_base, AV_TIME_BASE_Q));
    return true;
}

bool ParserFF::DetectVOBChapters() {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return false;
    }
    std::vector<long long> durations;
    int firstVideo = -1;
    int firstAudio = -1;
    int videoStreams = 0;
    bool ok = true;
    const unsigned streams = std::min<unsigned>(m_streamCount, ctx->nb_streams);
    for (unsigned i = 0; i < streams && ok; ++i) {
        const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            ++videoStreams;
            if (firstVideo < 0) {
                firstVideo = static_cast<int>(i);
            }
        } else if (firstAudio < 0) {
            firstAudio = static_cast<int>(i);
        }
        ok = DetectVOBChapters(i, durations);
    }
    m_chapterStream = firstVideo >= 0 ? firstVideo : (firstAudio >= 0 ? firstAudio : 0);
    if (!ok) {
        return false;
    }
    if (durations.empty()) {
        return true;
    }
    ctx->duration = *std::max_element(durations.begin(), durations.end());
    if (videoStreams == 1) {
        AlignChapterShifts(static_cast<unsigned>(firstVideo));
    }
    return true;
}

void ParserFF::AlignChapterShifts(unsigned videoStream) {
    const auto video = m_vobChapters.find(videoStream);
    if (video == m_vobChapters.end()) {
        return;
    }
    const size_t count = video->second.size();
    for (const auto& [stream, chapters] : m_vobChapters) {
        if (chapters.size() != count) {
            return;  // the streams were cut differently: nothing pairs up reliably
        }
    }
    // An audio chapter that covers the middle of a video chapter and lasts as long
    // belongs to the same cell: it takes the video's shift so that both stay in sync.
    for (const vobChapter& c : video->second) {
        const long long length = std::llabs(c.endPts - c.startPts);
        const long long middle = (c.startPos + c.endPos) / 2;
        for (auto& [stream, chapters] : m_vobChapters) {
            if (stream == videoStream) {
                continue;
            }
            for (vobChapter& d : chapters) {
                const long long other = std::llabs(d.endPts - d.startPts);
                if (other == 0 || d.startPos > middle || middle > d.endPos) {
                    continue;
                }
                const float ratio = static_cast<float>(length) / static_cast<float>(other);
                if (std::fabs(ratio - 1.0f) * 100.0f < SAME_CHAPTER_PERCENT) {
                    d.shift = c.shift;
                    break;
                }
            }
        }
    }
}

}  // namespace Quilex::Proc
