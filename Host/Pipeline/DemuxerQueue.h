#pragma once
// Shares one parser among several stream readers: packets read from the parser on behalf
// of one stream are kept, per stream, for the streams that are being read.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Host/Core/Packet.h"
#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"
#include "Host/Pipeline/IParser.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

class DemuxerQueue : public RefCounted<IRefCountable> {
public:
    // Packets kept for one stream while another is read. A reader that stops pulling
    // loses its oldest packets beyond this, so that memory stays bounded.
    static constexpr size_t MAX_QUEUED_PACKETS = 4096;

    // Throws Core::MethodIsNotApplicable when `parser` is null.
    static SP<DemuxerQueue> Create(const SP<IParser>& parser);
    explicit DemuxerQueue(const SP<IParser>& parser);  // use Create

    const SP<IParser>& GetParser() const { return m_parser; }
    uint32_t GetStreamCount() const;

    // Packets of an enabled stream are kept when they are read for another stream; those
    // of other streams are dropped. Throws Core::MethodIsNotApplicable for a stream index
    // the parser does not have.
    void EnableStream(Index stream);
    // The next packet of `stream` (which it enables), null at the end of the source.
    SP<IDataPacket> ReadPacket(Index stream);
    // Seeks the parser on `stream` and forgets every packet kept.
    void Seek(Index stream, avTime time);

private:
    void CheckStream(Index stream) const;

    SP<IParser> m_parser;
    std::vector<bool> m_enabled;
    std::vector<std::deque<SP<IDataPacket>>> m_queues;
    bool m_atEnd = false;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
