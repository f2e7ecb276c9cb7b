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

class IParser : public virtual IRefCountable {
public:
    virtual avTime GetDuration() const = 0;
    virtual avTime GetStreamDuration(Index stream) const = 0;
    virtual uint64_t GetSize() const = 0;
    virtual SP<const Conf::IFormatFile> GetFormatFile() const = 0;
    virtual uint32_t GetStreamCount() const = 0;
    virtual MediaType GetStreamType(Index stream) const = 0;
    virtual SP<const Conf::IFormatCodec> GetStreamExtInfo(Index stream) const = 0;
    virtual Index GetSeekStream() = 0;
    virtual Core::Property GetStatistic() const = 0;
    virtual void Seek(Index stream, avTime time) = 0;
    // The next packet, null at the end of the data.
    virtual SP<IDataPacket> Read() = 0;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
