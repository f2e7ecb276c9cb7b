#pragma once
// quilex.Source and quilex.Packet: a source opened as the tool opens it, read packet by
// packet from Python.
#include <pybind11/pybind11.h>
#include <mutex>
#include <string>

#include "Host/Core/Packet.h"
#include "Host/Pipeline/IParser.h"
#include "Settings.h"

namespace Quilex::Python {

// One packet as the parser delivered it. Holds the packet, so that its bytes (`data`, a
// read-only memoryview of this object) stay valid after the source is closed or gone.
class PacketObject {
public:
    explicit PacketObject(SP<IDataPacket> packet) : m_packet(std::move(packet)) {}
    const IDataPacket& Get() const { return *m_packet; }
    const uint8_t* Bytes() const;
    size_t Size() const;

private:
    SP<IDataPacket> m_packet;
};

// An open source. Every call that reaches the parser holds the source's lock, taken with
// the GIL released: Python threads sharing a source take turns, and closing waits for a
// read in progress.
class SourceObject {
public:
    SourceObject(std::string path, const SourceSettings& settings);
    ~SourceObject();
    SourceObject(const SourceObject&) = delete;
    SourceObject& operator=(const SourceObject&) = delete;

    const std::string& Path() const { return m_path; }
    avTime DurationUs();
    uint64_t Size();
    uint32_t SeekStream();
    // The JSON text of [{"index", "type", "duration", "description"}], as info lists the
    // streams.
    std::string StreamsJson();
    // The next packet; null at the end of the data.
    SP<IDataPacket> Read();
    void Seek(int64_t stream, avTime time);
    // Lets the parser go; later calls but Close raise ValueError.
    void Close();
    bool Closed();

private:
    // The parser while the caller holds the lock; throws ValueError once closed.
    Proc::IParser& Open();

    std::string m_path;
    std::mutex m_mutex;
    SP<Proc::IParser> m_parser;
};

void BindSource(pybind11::module_& module);

}  // namespace Quilex::Python
