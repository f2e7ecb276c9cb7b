#pragma once
// The codec factory over libavcodec: video decoders reading raw parser streams.
#include <string>

#include "Host/Pipeline/IFactories.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

class CodecFactoryFF : public RefCounted<ICodecFactory> {
public:
    static SP<ICodecFactory> Create();

    // The decoder is found from the stream description's codec id (the libavcodec name,
    // "mpeg2video"), opened with its extradata and picture size. Pictures carry the
    // packets' microsecond times.
    SP<IStreamVideo> CreateVideoDecoder(const SP<IStreamRaw>& raw,
                                        const std::string& implName) override;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
