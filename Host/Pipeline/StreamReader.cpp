/*
 * Each raw stream pairs the shared demuxer queue with one stream index. Packets and seeks go
 * through the queue, while type, duration and format are asked of its parser on every call, so
 * nothing is cached here.
 */
#include "Host/Pipeline/StreamReader.h"

#include "Host/Core/Exception.h"

namespace Quilex::Proc {
namespace {

class RawStream : public RefCounted<IStreamRaw> {
public:
    RawStream(const SP<DemuxerQueue>& demuxer, Index index) : m_demuxer(demuxer), m_index(index) {
        // Nothing else here checks the index, so the refusal of an unknown one has to come from
        // this call.
        m_demuxer->EnableStream(index);
    }

    MediaType GetMediaType() const override {
        return m_demuxer->GetParser()->GetStreamType(m_index);
    }
    Index GetIndex() const override { return m_index; }
    avTime GetDuration() const override {
        return m_demuxer->GetParser()->GetStreamDuration(m_index);
    }
    SP<const Conf::IFormatCodec> GetFormat() const override {
        return m_demuxer->GetParser()->GetStreamExtInfo(m_index);
    }
    SP<IDataPacket> ReadPacket() override { return m_demuxer->ReadPacket(m_index); }
    void Seek(avTime time) override { m_demuxer->Seek(m_index, time); }

private:
    SP<DemuxerQueue> m_demuxer;
    Index m_index;
};

}  // namespace

SP<StreamReader> StreamReader::Create(const SP<DemuxerQueue>& demuxer) {
    if (!demuxer) {
        Core::Raise(Core::MethodIsNotApplicable(), "Stream reader needs a demuxer");
    }
    return MakeRef<StreamReader>(demuxer);
}

// Stores the queue unchecked; Create is what keeps null out.
StreamReader::StreamReader(const SP<DemuxerQueue>& demuxer) : m_demuxer(demuxer) {}

SP<IStreamRaw> StreamReader::GetStream(Index index) const {
    // Asking twice for one index gives two separate objects over the same queue.
    return MakeRef<RawStream>(m_demuxer, index);
}

}  // namespace Quilex::Proc
