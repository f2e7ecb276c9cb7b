/*
 * Implements the Python classes Packet and Source over a parser. A call on a source goes through
 * Unlocked, which releases the GIL, and then through a SourceObject method, which takes the
 * source's mutex and reaches the parser by Open. Plain C++ results come back, and Python objects
 * are made from them only once the GIL is held again. Packets hold their own reference to the
 * parser's data, so they do not depend on the source staying open.
 */
#include "SourceObject.h"

#include <pybind11/stl.h>
#include <cmath>
#include <limits>

#include "Failure.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "InfoFacts.h"
#include "Json.h"
#include "JsonText.h"
#include "RecordingTracker.h"
#include "Source.h"
#include "ToolCommands.h"

namespace Quilex::Python {
namespace py = pybind11;

namespace {

constexpr double MICROSECONDS_PER_SECOND = 1e6;

// 12500000 us gives 12.5. Without the test, the marker for a missing time would show up as a huge
// negative number of seconds.
py::object Seconds(avTime time) {
    if (time == AV_NOPTS_VALUE) {
        return py::none();
    }
    return py::float_(static_cast<double>(time) / MICROSECONDS_PER_SECOND);
}

py::object Microseconds(avTime time) {
    if (time == AV_NOPTS_VALUE) {
        return py::none();
    }
    return py::int_(time);
}

// 12.5 s is 12500000 us; a time microseconds cannot hold is a ValueError.
avTime ToMicroseconds(double seconds) {
    // Rounds first because the cast below truncates: 0.0000019 s is 1.9 us and becomes 2, not 1.
    const double us = std::round(seconds * MICROSECONDS_PER_SECOND);
    // Has to precede the cast, since converting NaN or an out-of-range double to an integer is
    // undefined. The bound is about 4.6e12 seconds either way, which also keeps a result from ever
    // equalling AV_NOPTS_VALUE.
    if (!std::isfinite(us) || std::fabs(us) > static_cast<double>(INT64_MAX / 2)) {
        throw py::value_error("seek wants a time in seconds that microseconds can hold");
    }
    return static_cast<avTime>(us);
}

// Runs `call` on the source without the GIL, its failures as Python exceptions.
template <class Call>
auto Unlocked(SourceObject& source, Call&& call) {
    // The GIL is given up before `call` waits for the source's mutex, and the mutex is free again
    // before the GIL is retaken. No thread thus holds one while waiting for the other, which could
    // deadlock. `call` must not use Python objects; throwing py::value_error is fine, as it is an
    // ordinary C++ exception that Guarded passes on unchanged.
    return Guarded(source.Path(), [&] {
        py::gil_scoped_release released;
        return call();
    });
}

}  // namespace

// The pointer belongs to the packet held in m_packet and is valid only as long as that is. It may
// be null, so callers look at Size first.
const uint8_t* PacketObject::Bytes() const {
    const AVPacket* packet = m_packet->GetAVPacket();
    return packet ? packet->data : nullptr;
}

// Reports 0 for a missing packet, missing data or a size that is not positive. A result above 0
// therefore guarantees that Bytes is not null, which the buffer binding relies on.
size_t PacketObject::Size() const {
    const AVPacket* packet = m_packet->GetAVPacket();
    return packet && packet->data && packet->size > 0 ? static_cast<size_t>(packet->size) : 0;
}

SourceObject::SourceObject(std::string path, const SourceSettings& settings)
    : m_path(std::move(path)) {
    // Settings are checked before the source is opened, so a bad value throws without touching the
    // path.
    const Proc::SettingsParser parserSettings = ParserSettings(settings);
    m_parser = Probe::OpenParser(*LinkedPlugin(), m_path, parserSettings,
                                 MakeRef<Probe::RecordingTracker>());
}

SourceObject::~SourceObject() = default;

// Callers must hold m_mutex and keep it for as long as they use the reference, because Close can
// take the parser away once the mutex is free.
Proc::IParser& SourceObject::Open() {
    if (!m_parser) {
        throw py::value_error("the source is closed");
    }
    return *m_parser;
}

avTime SourceObject::DurationUs() {
    std::lock_guard lock(m_mutex);
    return Open().GetDuration();
}

uint64_t SourceObject::Size() {
    std::lock_guard lock(m_mutex);
    return Open().GetSize();
}

uint32_t SourceObject::SeekStream() {
    std::lock_guard lock(m_mutex);
    return Open().GetSeekStream();
}

std::string SourceObject::StreamsJson() {
    std::lock_guard lock(m_mutex);
    Proc::IParser& parser = Open();
    // Writes compact JSON and replaces invalid UTF-8 in stream descriptions instead of throwing,
    // so that LoadJson can turn the text into a Python string.
    return Probe::StreamsJson(parser, false)
        .dump(-1, ' ', false, Probe::Json::error_handler_t::replace);
}

SP<IDataPacket> SourceObject::Read() {
    std::lock_guard lock(m_mutex);
    return Open().Read();
}

void SourceObject::Seek(int64_t stream, avTime time) {
    std::lock_guard lock(m_mutex);
    Proc::IParser& parser = Open();
    // Tested before narrowing to 32 bits: 4294967296 would otherwise wrap to 0 and seek on the
    // wrong stream. Guarded turns this UsageError into a ValueError. As Open comes first, a closed
    // source is reported as closed whatever the stream number.
    if (stream < 0 || stream > std::numeric_limits<uint32_t>::max()) {
        throw Probe::UsageError("stream " + std::to_string(stream) + " does not exist");
    }
    parser.Seek(Probe::CheckedStreamIndex(parser, static_cast<uint32_t>(stream)), time);
}

void SourceObject::Close() {
    SP<Proc::IParser> parser;
    {
        // Waits for a read or seek in progress to finish. Moving the pointer out leaves m_parser
        // empty, which is what Open and Closed test, and a second call merely moves an empty
        // pointer.
        std::lock_guard lock(m_mutex);
        parser = std::move(m_parser);
    }
    // Let go outside the lock: tearing a parser down may take a while.
}

bool SourceObject::Closed() {
    // Looks at m_parser directly, since Open would throw for the very state this asks about.
    std::lock_guard lock(m_mutex);
    return !m_parser;
}

void BindSource(py::module_& module) {
    py::class_<PacketObject>(module, "Packet", py::buffer_protocol(), R"doc(
One packet of a source, as the parser delivers it.

Times are given in seconds (float) and in microseconds (int); each is None when the
container does not say. ``data`` is a read-only memoryview of the packet's bytes, shared
with the parser without a copy; it keeps the packet alive, so it stays valid after the
source is closed. ``bytes(packet.data)`` copies it out.
)doc")
        .def_property_readonly(
            "stream", [](const PacketObject& p) { return p.Get().GetStreamIndex(); },
            "index of the stream the packet belongs to")
        .def_property_readonly(
            "type",
            [](const PacketObject& p) { return Probe::MediaTypeName(p.Get().GetMediaType()); },
            "'video', 'audio', 'subtitle', 'text_subtitle' or 'unknown'")
        .def_property_readonly(
            "pts", [](const PacketObject& p) { return Seconds(p.Get().GetPts()); },
            "presentation time in seconds, or None")
        .def_property_readonly(
            "dts", [](const PacketObject& p) { return Seconds(p.Get().GetDts()); },
            "decoding time in seconds, or None")
        .def_property_readonly(
            "duration", [](const PacketObject& p) { return Seconds(p.Get().GetDuration()); },
            "duration in seconds, or None")
        .def_property_readonly(
            "pts_us", [](const PacketObject& p) { return Microseconds(p.Get().GetPts()); },
            "presentation time in microseconds, or None")
        .def_property_readonly(
            "dts_us", [](const PacketObject& p) { return Microseconds(p.Get().GetDts()); },
            "decoding time in microseconds, or None")
        .def_property_readonly(
            "duration_us",
            [](const PacketObject& p) { return Microseconds(p.Get().GetDuration()); },
            "duration in microseconds, or None")
        .def_property_readonly(
            "key", [](const PacketObject& p) { return p.Get().IsKeyFrame(); },
            "whether decoding may start at this packet")
        .def_property_readonly(
            "size", [](const PacketObject& p) { return p.Size(); }, "number of bytes")
        .def_property_readonly(
            "data",
            [](py::object self) {
                // Goes through the buffer defined below. The view holds a reference to the Packet
                // object, which in turn keeps the bytes alive.
                return py::reinterpret_steal<py::object>(PyMemoryView_FromObject(self.ptr()));
            },
            "the bytes as a read-only memoryview (no copy)")
        .def_buffer([](const PacketObject& p) {
            // The buffer protocol wants a pointer even for no bytes; nothing is read there.
            static const uint8_t nothing = 0;
            const uint8_t* bytes = p.Size() ? p.Bytes() : &nothing;
            // A flat run of single bytes. The cast only satisfies the signature of buffer_info;
            // the final true marks the buffer read-only, so Python cannot write into the parser's
            // memory.
            return py::buffer_info(const_cast<uint8_t*>(bytes), 1,
                                   py::format_descriptor<uint8_t>::format(), 1,
                                   {static_cast<py::ssize_t>(p.Size())}, {1}, true);
        })
        .def("__len__", &PacketObject::Size)
        .def("__repr__", [](const PacketObject& p) {
            const IDataPacket& packet = p.Get();
            // Gives, for example, "<quilex.Packet stream=0 pts_us=40000 size=512 key>", with None
            // in place of a missing time.
            return "<quilex.Packet stream=" + std::to_string(packet.GetStreamIndex()) + " pts_us=" +
                   (packet.GetPts() == AV_NOPTS_VALUE ? std::string("None")
                                                      : std::to_string(packet.GetPts())) +
                   " size=" + std::to_string(p.Size()) + (packet.IsKeyFrame() ? " key" : "") + ">";
        });

    py::class_<SourceObject>(module, "Source", R"doc(
A media source opened for reading, as ``quilex-probe`` opens it. Made by quilex.open().

Use it as a context manager (``with quilex.open(path) as source:``), or call close().
Iterating over it yields its packets (quilex.Packet) in the order the parser delivers
them, from where the last seek left off. One source may be shared between threads: its
calls take turns.
)doc")
        .def_property_readonly("path", &SourceObject::Path, "the path it was opened with")
        .def_property_readonly(
            "duration",
            [](SourceObject& s) { return Seconds(Unlocked(s, [&] { return s.DurationUs(); })); },
            "duration of the source in seconds")
        .def_property_readonly(
            "duration_us",
            [](SourceObject& s) { return Unlocked(s, [&] { return s.DurationUs(); }); },
            "duration of the source in microseconds, as probe() gives it")
        .def_property_readonly(
            "size", [](SourceObject& s) { return Unlocked(s, [&] { return s.Size(); }); },
            "size of the source in bytes")
        .def_property_readonly(
            "seek_stream",
            [](SourceObject& s) { return Unlocked(s, [&] { return s.SeekStream(); }); },
            "the stream seeking follows")
        .def_property_readonly(
            "streams",
            [](SourceObject& s) { return LoadJson(Unlocked(s, [&] { return s.StreamsJson(); })); },
            "the streams as probe() lists them: dicts with 'index', 'type', 'duration' (us)\n"
            "and 'description'")
        .def_property_readonly(
            "closed", [](SourceObject& s) { return Unlocked(s, [&] { return s.Closed(); }); },
            "whether close() was called")
        .def(
            "seek",
            [](SourceObject& s, int64_t stream, double seconds) {
                // Converted before the source is locked, so an unusable time is reported even when
                // the source is already closed.
                const avTime time = ToMicroseconds(seconds);
                Unlocked(s, [&] { s.Seek(stream, time); });
            },
            py::arg("stream"), py::arg("seconds"), R"doc(
Moves reading to `seconds` on stream `stream` (an index of .streams): the next packets
are those the parser delivers after seeking there, as ``quilex-probe packets --seek``
lists them. ValueError for a stream the source does not have.
)doc")
        .def(
            "close", [](SourceObject& s) { Unlocked(s, [&] { s.Close(); }); },
            "Lets the parser go. Packets already read stay valid. Closing twice is harmless.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](SourceObject& s, py::args) { Unlocked(s, [&] { s.Close(); }); })
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](SourceObject& s) {
                 SP<IDataPacket> packet = Unlocked(s, [&] { return s.Read(); });
                 // An empty packet ends the loop, but no end state is stored: after a seek, the
                 // same source can be iterated again. The exception is thrown here, with the GIL
                 // held, and not inside the unlocked call.
                 if (!packet) {
                     throw py::stop_iteration();
                 }
                 return PacketObject(std::move(packet));
             })
        .def("__repr__", [](SourceObject& s) { return "<quilex.Source '" + s.Path() + "'>"; });
}

}  // namespace Quilex::Python
