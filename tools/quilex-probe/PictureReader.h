#pragma once
// Decoded, deinterlaced pictures of one video stream at chosen times, through the host's
// preview pipeline (demuxer queue, stream reader, decoder, deinterlacer), and what the
// stream's packets tell without decoding: where its key frames are and where it ends.
#include <optional>

#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"
#include "Host/Pipeline/IParser.h"
#include "Host/Pipeline/IStream.h"

namespace Quilex::Probe {

// The key frames on either side of a time, by their presentation times.
struct KeyFramesAround {
    std::optional<avTime> before;  // the last one shown at or before the time
    std::optional<avTime> after;   // the first one shown after it
};

class PictureReader {
public:
    PictureReader(const SP<Proc::IParser>& parser, Index stream);

    // The first picture shown at or after `time` (the last one when `time` is past the
    // end), decoded from the key frame before it; throws when the stream yields none.
    SP<Proc::IVideoFrame> At(avTime time);

    // The first picture of the stream (a cover has only that one).
    SP<Proc::IVideoFrame> First();

    // Where the key frames next to `time` are, from the packets alone. With
    // `needAfter` false the search for the one after stops once it would be farther from
    // `time` than the one before.
    KeyFramesAround KeyFramesNear(avTime time, bool needAfter);

    // The end of the stream's last picture, from the packets of its last stretch; nullopt
    // when no packet has a time. `reported` is the duration the source claims (a search
    // starts there, and works back when nothing is found there).
    std::optional<avTime> End(avTime reported);

private:
    SP<Proc::IVideoFrame> Next();

    avTime m_frameInterval;
    SP<Proc::IStreamRaw> m_packets;
    SP<Proc::IStreamVideoEx> m_pictures;
};

}  // namespace Quilex::Probe
