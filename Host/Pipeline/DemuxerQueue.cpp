/*
 * Lets several readers pull different streams from one parser. A read serves its own queue first,
 * then advances the parser until a packet of its stream appears, storing those of other enabled
 * streams on the way. Parser position and end flag are shared, so a seek for one stream moves all
 * readers.
 */
#include "Host/Pipeline/DemuxerQueue.h"

#include <glog/logging.h>

#include "Host/Core/Exception.h"

namespace Quilex::Proc {

SP<DemuxerQueue> DemuxerQueue::Create(const SP<IParser>& parser) {
    if (!parser) {
        Core::Raise(Core::MethodIsNotApplicable(), "Demuxer queue needs a parser");
    }
    return MakeRef<DemuxerQueue>(parser);
}

DemuxerQueue::DemuxerQueue(const SP<IParser>& parser)
    : m_parser(parser),
      m_enabled(parser->GetStreamCount(), false),
      m_queues(parser->GetStreamCount()) {}

uint32_t DemuxerQueue::GetStreamCount() const { return static_cast<uint32_t>(m_queues.size()); }

void DemuxerQueue::CheckStream(Index stream) const {
    if (stream >= m_queues.size()) {
        Core::Raise(Core::MethodIsNotApplicable() << TagStreamIndex(stream),
                    "Demuxer queue: no such stream");
    }
}

void DemuxerQueue::EnableStream(Index stream) {
    CheckStream(stream);
    m_enabled[stream] = true;
}

SP<IDataPacket> DemuxerQueue::ReadPacket(Index stream) {
    EnableStream(stream);
    std::deque<SP<IDataPacket>>& queue = m_queues[stream];
    if (!queue.empty()) {
        SP<IDataPacket> packet = std::move(queue.front());
        queue.pop_front();
        return packet;
    }
    // Once at its end the parser isn't read again until a seek; packets already queued are still
    // delivered by the branch above.
    while (!m_atEnd) {
        SP<IDataPacket> packet = m_parser->Read();
        if (!packet) {
            m_atEnd = true;
            break;
        }
        const Index index = packet->GetStreamIndex();
        if (index == stream) {
            return packet;
        }
        if (index >= m_queues.size() || !m_enabled[index]) {
            continue;
        }
        std::deque<SP<IDataPacket>>& other = m_queues[index];
        // With 4096 packets waiting, the oldest leaves before the new one enters.
        if (other.size() >= MAX_QUEUED_PACKETS) {
            VLOG(30) << "Demuxer queue: stream " << index << " is not read, dropping a packet";
            other.pop_front();
        }
        other.push_back(std::move(packet));
    }
    return nullptr;
}

void DemuxerQueue::Seek(Index stream, avTime time) {
    CheckStream(stream);
    // Every queue is emptied, since the kept packets come from before the jump.
    for (auto& queue : m_queues) {
        queue.clear();
    }
    m_atEnd = false;
    m_parser->Seek(stream, time);
}

}  // namespace Quilex::Proc
