#pragma once
// Streams of the pipeline: compressed packets of one source stream, decoded pictures, and
// filtered pictures with a current frame. Each stream pulls from the one before it.
//
//     SP<IStreamRaw> raw = reader->GetStream(index);
//     SP<IStreamVideo> decoded = codecFactory->CreateVideoDecoder(raw, "");
//     SP<IStreamVideoEx> filtered = filterFactory->CreateVideoFilter(decoded, settings,
//     ImplNames::DEFAULT); SP<IStream> origin; filtered->SeekFrame(time, origin); if
//     (filtered->NextFrame()) { SP<IVideoFrame> frame = filtered->GetFrame(); }
#include <string>

#include "Host/Conf/Format.h"
#include "Host/Core/Packet.h"
#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"

#pragma GCC visibility push(default)

struct AVFrame;

namespace Quilex::Proc {

// A decoded picture. The frame belongs to this object; its pts is in microseconds.
class IVideoFrame : public virtual IRefCountable {
public:
    virtual const AVFrame* GetAVFrame() const = 0;
    // Presentation time in microseconds, AV_NOPTS_VALUE when unknown.
    virtual avTime GetTime() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
};

class IStream : public virtual IRefCountable {
public:
    virtual MediaType GetMediaType() const = 0;
    // The index of the source stream this stream comes from.
    virtual Index GetIndex() const = 0;
    // Duration in microseconds as the source reports it.
    virtual avTime GetDuration() const = 0;
};

// The compressed packets of one stream of a parser, in file order.
class IStreamRaw : public virtual IStream {
public:
    // The parser's description of the stream (codec id, extradata, picture size, ...).
    virtual SP<const Conf::IFormatCodec> GetFormat() const = 0;
    // The next packet of this stream, null at the end.
    virtual SP<IDataPacket> ReadPacket() = 0;
    // Seeks the parser on this stream; the next packet is the first after the seek.
    virtual void Seek(avTime time) = 0;
};

// Decoded pictures in presentation order.
class IStreamVideo : public virtual IStream {
public:
    // The next picture, null at the end.
    virtual SP<IVideoFrame> ReadFrame() = 0;
    // After this, ReadFrame returns the first picture shown at or after `time` (or the
    // first picture the source has after its seek, when that is later).
    virtual void Seek(avTime time) = 0;
};

// Pictures with a current one, for callers that step through them.
class IStreamVideoEx : public virtual IStreamVideo {
public:
    // Seek(time) that also says which stream carried the seek out: `origin` receives the
    // stream this one reads from. There is no current frame afterwards.
    virtual void SeekFrame(avTime time, SP<IStream>& origin) = 0;
    // Makes the next picture current; false (and no current picture) at the end.
    virtual bool NextFrame() = 0;
    // The current picture, null before the first NextFrame and at the end.
    virtual SP<IVideoFrame> GetFrame() const = 0;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
