#pragma once
// What the pipeline asks of a parser: descriptions, packets and seeking.
#include <cstdint>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "Host/Core/Packet.h"
#include "Host/Core/Property.h"
#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

// One parser serves one source, opened by the factory that made it (CreateParserFF and
// the registry's parser factories), which throws a coded ParserException when it refuses
// the source (see Host/Core/Exception.h for the codes). Times are microseconds on the
// source's delivered timeline, on which the earliest stream starts at 0.
//
// Threads: a parser is not safe for calls from several threads at once; give each thread
// its own parser (parsers share nothing and may run side by side), or serialise the calls.
// A packet Read returns stays valid after the parser is released.
class IParser : public virtual IRefCountable {
public:
    // The source's duration (UNKNOWN_DURATION, 30 days, when it cannot be found).
    virtual avTime GetDuration() const = 0;
    // One stream's duration, by the duration mode the parser was opened with.
    virtual avTime GetStreamDuration(Index stream) const = 0;
    // The source's size in bytes.
    virtual uint64_t GetSize() const = 0;
    virtual SP<const Conf::IFormatFile> GetFormatFile() const = 0;
    virtual uint32_t GetStreamCount() const = 0;
    virtual MediaType GetStreamType(Index stream) const = 0;
    // The description of a stream below GetStreamCount().
    virtual SP<const Conf::IFormatCodec> GetStreamExtInfo(Index stream) const = 0;
    // The stream a host should pass to Seek: libavformat's best video stream unless it is
    // a cover picture, else the best audio, else the best subtitle stream, else stream 0;
    // Index(-1) for a source without streams. Some containers (MPEG-TS) accept seeks on this stream
    // only.
    virtual Index GetSeekStream() = 0;
    // What the parser reports of itself for a host's diagnostics: the source it reads
    // ("Source": its path, empty for a byte input without one).
    virtual Core::Property GetStatistic() const = 0;
    // Moves reading to `time` on `stream`'s timeline: the next packets start at the key
    // frame at or before `time` when seeking backwards, at or after it when seeking
    // forwards from where reading stands (some containers only rewind to 0, or land by
    // byte position near the time). Throws a ParserException carrying the path and the
    // stream index for a negative time, a stream out of range, a stream the container
    // cannot seek on, or a position the demuxer cannot reach; a seek that throws leaves
    // reading where it was, and Read goes on with the packet that would have come next.
    virtual void Seek(Index stream, avTime time) = 0;
    // The next packet, with repaired timestamps, in the order of the source; null at the
    // end of the data (and after a read error, which is logged).
    virtual SP<IDataPacket> Read() = 0;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
