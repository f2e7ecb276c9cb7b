// Chapter detection for DVD video (.vob, .dat) and DVD recorder (.vro) files.
//
// Such files are MPEG program streams made of cells whose timestamps restart or jump, so
// their packets do not form one timeline and libavformat's duration is wrong. One scan
// per video and audio stream cuts the file into chapters at every timestamp jump and
// gives each chapter the shift that makes it start where the chapters before it end;
// packet reading adds the shift of the chapter in which a packet's byte position lies.
// The scans stop at the open budget: the chapters found by then are kept, the last one
// reaching to the end of the file, and the duration is extrapolated from the share read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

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
// The rest of a long chapter is scanned from a multiple of this: the streams' scans stop
// a few packets apart, and scans that seek to the same byte share one pass.
constexpr long long RESCAN_ALIGNMENT = 1 << 20;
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

ScanTask<bool> ParserFF::ScanToEndOfChapter(StreamScan& scan, long long position,
                                            long long maxBytes, long long& endPts,
                                            long long& nextPts, long long& endPos,
                                            long long& scanned) {
    PacketDesc desc;
    long long start = 0;
    long long maxPts = 0;
    if (position > 0) {
        // The caller has already read the chapter's first packet.
        start = position;
        maxPts = endPts;
    } else {
        if (!co_await scan.SeekToByte(-position) || !co_await scan.NextPacket(desc)) {
            co_return false;
        }
        start = desc.pos >= 0 ? desc.pos : -position;
        maxPts = desc.pts;
    }

    long long prevPos = start;
    long long prevSize = 0;
    long long prevDuration = 0;
    long long longestFrame = 0;
    while (co_await scan.NextPacket(desc)) {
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
            for (int i = 0; i < START_PACKETS && co_await scan.NextPacket(desc); ++i) {
                nextPts = std::min<long long>(nextPts, desc.pts);
            }
            co_return true;
        }
        if (maxBytes > 0 && scanned > maxBytes) {
            co_return false;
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
    co_return true;
}

bool ParserFF::FindEndOfChapter(AVFormatContext* ctx, long long position, long long maxBytes,
                                long long& endPts, long long& nextPts, long long& endPos,
                                long long& scanned, unsigned stream) {
    StreamScan scan(stream);
    ScanTask<bool> task =
        ScanToEndOfChapter(scan, position, maxBytes, endPts, nextPts, endPos, scanned);
    RunStreamScans(ctx, {{&scan, &task}});
    return task.Result();
}

ScanTask<long long> ParserFF::ProbeChapterEnd(StreamScan& scan, long long size, long long startPos,
                                              long long endPos, long long endPts, long long nextPts,
                                              bool& failed) {
    failed = false;
    const long long steps = (size - endPos) / PROBE_STEP;
    if (steps < 2 || nextPts == AV_NOPTS_VALUE || endPos < startPos) {
        co_return 0;  // too little left to probe, or no rate measured to compare with
    }
    long long tolerance = INITIAL_RATE_TOLERANCE;
    long long prevTsSpan = nextPts - endPts;
    long long prevByteSpan = endPos - startPos;
    for (long long i = 1; i <= steps - 1; ++i) {
        const long long probePos = endPos + i * PROBE_STEP;
        PacketDesc desc;
        if (!co_await scan.GlanceAtByte(probePos) || !co_await scan.NextPacket(desc)) {
            failed = true;
            co_return 0;
        }
        const long long tsSpan = desc.pts - endPts;
        const long long byteSpan = (desc.pos >= 0 ? desc.pos : probePos) - startPos;
        // Spans that do not grow cannot be compared: the rate broke down before here.
        if (tsSpan <= 0 || byteSpan <= 0 || prevTsSpan < 0 || prevByteSpan < 0) {
            co_return i - 1;
        }
        const long long tsRatio = av_rescale(1000, prevTsSpan, tsSpan);
        const long long byteRatio = av_rescale(1000, prevByteSpan, byteSpan);
        if (byteRatio == 0) {
            co_return i - 1;  // no byte rate to compare with: stop at the previous probe
        }
        const long long deviation = std::llabs(tsRatio * 100 / byteRatio - 100);
        if (deviation > tolerance) {
            co_return i - 1;
        }
        tolerance = deviation < 3 ? MIN_RATE_TOLERANCE : deviation;
        prevTsSpan = tsSpan;
        prevByteSpan = byteSpan;
    }
    co_return steps - 1;
}

ScanTask<bool> ParserFF::ScanVOBChapters(StreamScan& scan, long long size,
                                         std::vector<vobChapter>& chapters, long long& total) {
    PacketDesc desc;
    if (!co_await scan.SeekToByte(0) || !co_await scan.NextPacket(desc)) {
        co_return false;
    }
    long long startPos = std::max<long long>(desc.pos, 0);
    long long startPts = desc.pts;
    std::deque<PacketDesc> following;
    for (int i = 1; i < START_PACKETS && co_await scan.NextPacket(desc); ++i) {
        startPts = std::min<long long>(startPts, desc.pts);
        following.push_back(desc);
    }
    // The scan continues right after the first packet.
    scan.Replay(std::move(following));

    std::vector<ChapterPoint> points{{startPos, startPts}};
    long long scanned = 0;
    for (;;) {
        long long endPts = startPts;
        long long nextPts = AV_NOPTS_VALUE;
        long long endPos = -1;
        const long long limit = std::max<long long>(CHAPTER_SCAN_LIMIT, 3 * scanned / 2);
        if (!co_await ScanToEndOfChapter(scan, startPos, limit, endPts, nextPts, endPos, scanned)) {
            // A long chapter without a jump: skip ahead while the byte rate holds, then
            // scan the rest of it packet by packet.
            bool failed = false;
            const long long probe =
                co_await ProbeChapterEnd(scan, size, startPos, endPos, endPts, nextPts, failed);
            if (failed && !scan.Stopped()) {
                co_return false;
            }
            const long long rest = endPos + probe * PROBE_STEP;
            const long long from = -(rest > 0 ? rest - rest % RESCAN_ALIGNMENT : rest);
            if (scan.Stopped() ||
                !co_await ScanToEndOfChapter(scan, from, 0, endPts, nextPts, endPos, scanned)) {
                if (scan.Stopped() && endPos > 0 && nextPts != AV_NOPTS_VALUE) {
                    endPts = nextPts;  // the chapter ends where the scan got to
                } else {
                    endPos = -1;
                }
                nextPts = AV_NOPTS_VALUE;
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

    const long long reached = points.back().pos;
    points.front().pos = 0;
    points.back().pos = size;
    total = 0;
    for (size_t k = 0; k + 1 < points.size(); k += 2) {
        const ChapterPoint& start = points[k];
        const ChapterPoint& end = points[k + 1];
        chapters.push_back({start.pts, end.pts, total - start.pts, start.pos, end.pos});
        total += end.pts - start.pts;
    }
    if (scan.Stopped()) {
        total = ExtrapolateToWholeSource(total, reached, static_cast<uint64_t>(size));
    }
    co_return true;
}

void ParserFF::AddVOBChapters(unsigned stream, const std::vector<vobChapter>& chapters,
                              long long total, std::vector<long long>& durations) {
    std::optional<std::vector<vobChapter>>& scanned = StateGrownTo(stream).vobChapters;
    if (!scanned) {
        scanned.emplace();
    }
    std::vector<vobChapter>& list = *scanned;
    for (size_t k = 0; k < chapters.size(); ++k) {
        const vobChapter& c = chapters[k];
        VLOG(4000) << "[" << stream << "]: " << k << ": "
                   << "size " << (c.endPos - c.startPos) << " ---> " << (c.endPts - c.startPts)
                   << ", start: " << c.startPts << " (" << c.startPos << "), end: " << c.endPts
                   << " (" << c.endPos << "), shift: " << c.shift;
        list.push_back(c);
    }
    const AVRational timeBase = m_formatContext->streams[stream]->time_base;
    durations.push_back(av_rescale_q(total, timeBase, AV_TIME_BASE_Q));
}

bool ParserFF::DetectVOBChapters(unsigned stream, std::vector<long long>& durations) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || stream >= ctx->nb_streams) {
        return false;
    }
    StreamScan scan(stream);
    std::vector<vobChapter> chapters;
    long long total = 0;
    ScanTask<bool> task = ScanVOBChapters(scan, static_cast<long long>(GetSize()), chapters, total);
    RunWithinOpenBudget({{&scan, &task}});
    m_durationEstimated = m_durationEstimated || scan.Stopped();
    if (!task.Result()) {
        return false;
    }
    SeekToByte(ctx, 0);
    AddVOBChapters(stream, chapters, total, durations);
    return true;
}

// Every video and audio stream is scanned, all in one pass over the file: the scans share
// each seek and the packets read after it.
struct ParserFF::StreamChapters {
    explicit StreamChapters(unsigned stream) : scan(stream) {}
    StreamScan scan;
    std::vector<vobChapter> chapters;
    long long total = 0;
    std::optional<ScanTask<bool>> task;
};

bool ParserFF::DetectVOBChapters() {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return false;
    }
    int firstVideo = -1;
    int firstAudio = -1;
    int videoStreams = 0;
    const long long size = static_cast<long long>(GetSize());
    std::vector<std::unique_ptr<StreamChapters>> streams;
    std::vector<ScanJob> jobs;
    const unsigned count = std::min<unsigned>(m_streamCount, ctx->nb_streams);
    for (unsigned i = 0; i < count; ++i) {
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
        auto& stream = streams.emplace_back(std::make_unique<StreamChapters>(i));
        stream->task.emplace(ScanVOBChapters(stream->scan, size, stream->chapters, stream->total));
        jobs.push_back({&stream->scan, &*stream->task});
    }
    m_chapterStream = firstVideo >= 0 ? firstVideo : (firstAudio >= 0 ? firstAudio : 0);
    if (streams.empty()) {
        return true;
    }
    RunWithinOpenBudget(jobs);

    // The streams' chapters count in index order up to the first stream that could not be
    // scanned. Stopped at the budget, a stream that found nothing by then is left out.
    const bool stopped = streams.front()->scan.Stopped();
    m_durationEstimated = m_durationEstimated || stopped;
    std::vector<long long> durations;
    for (const auto& stream : streams) {
        if (!stream->task->Result()) {
            if (stopped) {
                continue;
            }
            return false;
        }
        AddVOBChapters(stream->scan.Stream(), stream->chapters, stream->total, durations);
    }
    SeekToByte(ctx, 0);
    if (durations.empty()) {
        return false;  // stopped before any stream's first chapter: the container's guess
    }
    ctx->duration = *std::max_element(durations.begin(), durations.end());
    if (videoStreams == 1) {
        AlignChapterShifts(static_cast<unsigned>(firstVideo));
    }
    return true;
}

void ParserFF::RunWithinOpenBudget(const std::vector<ScanJob>& jobs) {
    // The budget also breaks off a single read that would go on through the file.
    WithReadsStoppedByBudget(
        m_formatContext, [this] { return OpenBudgetSpent(); },
        [this, &jobs] {
            RunStreamScans(m_formatContext.get(), jobs, [this] { return OpenBudgetSpent(); });
        });
}

void ParserFF::AlignChapterShifts(unsigned videoStream) {
    const StreamState* video = StateOf(videoStream);
    if (!video || !video->vobChapters) {
        return;
    }
    const size_t count = video->vobChapters->size();
    for (const StreamState& state : m_streams) {
        if (state.vobChapters && state.vobChapters->size() != count) {
            return;  // the streams were cut differently: nothing pairs up reliably
        }
    }
    // An audio chapter that covers the middle of a video chapter and lasts as long
    // belongs to the same cell: it takes the video's shift so that both stay in sync.
    for (const vobChapter& c : *video->vobChapters) {
        const long long length = std::llabs(c.endPts - c.startPts);
        const long long middle = (c.startPos + c.endPos) / 2;
        for (size_t stream = 0; stream < m_streams.size(); ++stream) {
            if (stream == videoStream || !m_streams[stream].vobChapters) {
                continue;
            }
            for (vobChapter& d : *m_streams[stream].vobChapters) {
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
