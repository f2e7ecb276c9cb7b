#include "Proc/Parsers/ParserFF/SharedPacketScan.h"

#include <map>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex::Proc {

bool DescribeTimedPacket(const AVPacket& packet, ScannedPacket& desc) {
    const int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (time == AV_NOPTS_VALUE) {
        return false;
    }
    desc = {time, packet.pos, packet.duration, packet.size};
    return true;
}

class SharedDemuxer {
public:
    SharedDemuxer(AVFormatContext* ctx, const std::vector<ScanJob>& jobs,
                  const std::function<bool()>& stop)
        : m_ctx(ctx), m_jobs(jobs), m_stop(stop) {}

    void Run() {
        for (const ScanJob& job : m_jobs) {
            job.scan->m_waiting = StreamScan::Waiting::Nothing;
            job.task->Start();
        }
        FF::PacketPtr packet(av_packet_alloc());
        for (;;) {
            // The scans read on together from where the demuxer stands until each has
            // what it wants or asks for a seek.
            while (AnyWaitingForPacket()) {
                if (Stopped() || !packet || ReadNextPacket(m_ctx, packet.get()) < 0) {
                    Stopped();  // a read the stop condition broke off is no end of data
                    AnswerEveryPacketWait(false);
                    continue;
                }
                ScannedPacket found;
                if (packet->stream_index < 0 || !DescribeTimedPacket(*packet, found)) {
                    continue;
                }
                for (const ScanJob& job : m_jobs) {
                    if (job.scan->m_waiting == StreamScan::Waiting::Packet &&
                        job.scan->m_stream == static_cast<unsigned>(packet->stream_index)) {
                        job.scan->m_packet = found;
                        Answer(*job.scan, true);
                    }
                }
            }
            int64_t target = 0;
            if (!NextSeekTarget(target)) {
                return;
            }
            const bool stopped = Stopped();
            const bool seeked = !stopped && av_seek_frame(m_ctx, -1, target, AVSEEK_FLAG_BYTE) >= 0;
            for (const ScanJob& job : m_jobs) {
                if (job.scan->m_waiting == StreamScan::Waiting::Seek &&
                    (stopped || job.scan->m_seekPos == target)) {
                    Answer(*job.scan, seeked);
                }
            }
        }
    }

private:
    // Asks the stop condition until it answers true once.
    bool Stopped() {
        if (!m_stopped && m_stop && m_stop()) {
            m_stopped = true;
            for (const ScanJob& job : m_jobs) {
                job.scan->m_stopped = true;
            }
        }
        return m_stopped;
    }

    // Where to seek next; false when no scan waits for a seek. Glances come first: the
    // scans that take them may then join a pass the others wait for. Otherwise the
    // position most waiting scans ask for, the lowest on a tie.
    bool NextSeekTarget(int64_t& target) const {
        std::map<int64_t, int> glances;
        std::map<int64_t, int> passes;
        for (const ScanJob& job : m_jobs) {
            if (job.scan->m_waiting == StreamScan::Waiting::Seek) {
                ++(job.scan->m_glance ? glances : passes)[job.scan->m_seekPos];
            }
        }
        return MostWanted(glances.empty() ? passes : glances, target);
    }

    static bool MostWanted(const std::map<int64_t, int>& waiters, int64_t& target) {
        int most = 0;
        for (const auto& [pos, count] : waiters) {
            if (count > most) {
                most = count;
                target = pos;
            }
        }
        return most > 0;
    }

    bool AnyWaitingForPacket() const {
        for (const ScanJob& job : m_jobs) {
            if (job.scan->m_waiting == StreamScan::Waiting::Packet) {
                return true;
            }
        }
        return false;
    }

    void AnswerEveryPacketWait(bool ok) {
        for (const ScanJob& job : m_jobs) {
            if (job.scan->m_waiting == StreamScan::Waiting::Packet) {
                Answer(*job.scan, ok);
            }
        }
    }

    // Resumes a scan; it runs until it waits again or ends.
    static void Answer(StreamScan& scan, bool ok) {
        scan.m_ok = ok;
        scan.m_waiting = StreamScan::Waiting::Nothing;
        scan.m_resume.resume();
    }

    AVFormatContext* m_ctx;
    const std::vector<ScanJob>& m_jobs;
    const std::function<bool()>& m_stop;
    bool m_stopped = false;
};

void RunStreamScans(AVFormatContext* ctx, const std::vector<ScanJob>& jobs,
                    const std::function<bool()>& stop) {
    SharedDemuxer(ctx, jobs, stop).Run();
}

}  // namespace Quilex::Proc
