#pragma once
// One stream written into a container by libavformat's muxer, into an OutputFile (which
// keeps its promise: the file appears whole or not at all). The stream's description
// gives the codec parameters; packets keep their times.
#include <memory>
#include <string>

#include "Host/Conf/Format.h"
#include "Host/Core/Packet.h"
#include "Host/Core/RefCount.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex::Probe {

class OutputFile;

class MuxedWriter {
public:
    // Writes the container's header. Throws std::runtime_error when the muxer does not
    // take the stream as described.
    MuxedWriter(OutputFile& file, const std::string& muxer, const Conf::IFormatCodec& description,
                MediaType type);
    ~MuxedWriter();
    MuxedWriter(const MuxedWriter&) = delete;
    MuxedWriter& operator=(const MuxedWriter&) = delete;

    // Throws std::runtime_error when the muxer refuses the packet (its times out of
    // order, say): the packet is lost, the stream goes on.
    void Write(const IDataPacket& packet);
    // Writes the container's trailer (its index, its totals).
    void Finish();

private:
    OutputFile& m_file;
    FF::IOContextPtr m_io;
    FF::FormatContextPtr m_format;
    FF::PacketPtr m_packet;
    // The muxer's time base, which packets are rescaled to.
    int m_timeBaseNum = 1;
    int m_timeBaseDen = 1;
    int m_sampleRate = 0;  // of an audio stream
};

}  // namespace Quilex::Probe
