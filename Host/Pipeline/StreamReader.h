#pragma once
// Hands out the streams of a demuxer queue as raw packet streams.
#include <cstdint>

#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"
#include "Host/Pipeline/DemuxerQueue.h"
#include "Host/Pipeline/IStream.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

class StreamReader : public RefCounted<IRefCountable> {
public:
    // Throws Core::MethodIsNotApplicable when `demuxer` is null.
    static SP<StreamReader> Create(const SP<DemuxerQueue>& demuxer);
    explicit StreamReader(const SP<DemuxerQueue>& demuxer);  // use Create

    uint32_t GetStreamCount() const { return m_demuxer->GetStreamCount(); }
    // The packets of stream `index`; the stream keeps the demuxer (and so the parser)
    // alive. Throws Core::MethodIsNotApplicable for an index the parser does not have.
    SP<IStreamRaw> GetStream(Index index) const;

private:
    SP<DemuxerQueue> m_demuxer;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
