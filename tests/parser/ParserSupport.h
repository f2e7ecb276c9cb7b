#pragma once
// Helpers of the container parser tests: opening a parser on a file or on bytes, reading
// description properties, reading packets into plain records and counting what a bare
// libavformat read loop delivers, a tracker that records what it is told, and a parser
// that lets tests look at the state the open-time analysis leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/Core/RefCount.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Host/Pipeline/IParser.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "support/Raised.h"
#include "support/TestMedia.h"

namespace test {

inline Quilex::SP<Quilex::Proc::IParser> OpenParser(
    const std::string& path, const Quilex::Proc::SettingsParser& settings = {}) {
    return Quilex::Proc::ParserFF::Create(Quilex::Core::DataInputFile::Create(path), settings,
                                          nullptr);
}

// A source without a path, read from memory (kept alive by the input).
inline Quilex::SP<Quilex::Proc::IParser> OpenParser(const std::vector<unsigned char>& bytes) {
    return Quilex::Proc::ParserFF::Create(
        Quilex::Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size()),
        Quilex::Proc::SettingsParser(), nullptr);
}

// The description of the first stream of `type`; fails the test when there is none.
inline Quilex::SP<const Quilex::Conf::IFormatCodec> FirstStream(
    const Quilex::SP<Quilex::Proc::IParser>& parser, Quilex::MediaType type) {
    for (Quilex::Index i = 0; i < parser->GetStreamCount(); ++i) {
        auto description = parser->GetStreamExtInfo(i);
        // A stream may have no description; it is passed over, and the lowest matching index wins.
        if (description && description->GetMediaType() == type) {
            return description;
        }
    }
    // ADD_FAILURE marks the test failed but does not leave the function, so a description is still
    // returned and the caller can go on.
    ADD_FAILURE() << "no stream of media type " << type;
    return Quilex::Conf::IFormatCodec::CreateUndefined();
}

// Takes the description's own pointer type, so that no converted pointer is made for the
// call (a reference into a temporary pointer's object is what compilers warn of).
template <class Format>
const Quilex::Core::Property& Prop(const Quilex::SP<Format>& format, const std::string& key) {
    static_assert(std::is_base_of_v<Quilex::Conf::IFormat, std::remove_const_t<Format>>);
    return format->Properties()[key];
}

inline bool Has(const Quilex::SP<const Quilex::Conf::IFormat>& format, const std::string& key) {
    return format->Properties().ChildExists(key);
}

// Calls are stored in arrival order, but events and exceptions go to separate lists, so their
// order relative to each other is lost. Nothing is locked.
class RecordingTracker : public Quilex::RefCounted<Quilex::ICoreTracker> {
public:
    struct Report {
        std::string key;
        std::string message;
        std::string detail;
    };
    struct Event {
        std::string key;
        std::map<std::string, std::string> values;
    };

    void TrackEvent(const std::string& key,
                    const std::map<std::string, std::string>& values) override {
        events.push_back({key, values});
    }
    void TrackException(const std::string& key, const std::string& message,
                        const std::string& detail) override {
        exceptions.push_back({key, message, detail});
    }

    std::vector<Event> events;
    std::vector<Report> exceptions;
};

// Opens as ParserFF::Create does, keeping the concrete type.
class OpenedParser : public Quilex::Proc::ParserFF {
public:
    using ParserFF::ParserFF;

    static Quilex::SP<OpenedParser> Open(
        const Quilex::SP<Quilex::Core::IDataInput>& input,
        const Quilex::Proc::SettingsParser& settings = {},
        const Quilex::SP<Quilex::ICoreTracker>& tracker = nullptr) {
        // The tracker goes in through the inherited constructor, so the parser has it before
        // opening starts.
        auto parser = Quilex::MakeRef<OpenedParser>(tracker);
        // The qualified name is needed because the static Open above hides the inherited one. If
        // opening throws, the local reference is dropped and no parser reaches the caller.
        parser->ParserFF::Open(input, settings);
        return parser;
    }
    static Quilex::SP<OpenedParser> OpenFile(const std::string& path,
                                             const Quilex::Proc::SettingsParser& settings = {}) {
        return Open(Quilex::Core::DataInputFile::Create(path), settings);
    }

    // Borrowed pointer: the parser keeps ownership, so callers must not free it or use it after
    // the parser is gone.
    AVFormatContext* Context() const { return m_formatContext.get(); }

    using ParserFF::DetectOtherInfo;
    using ParserFF::FindOverallStreamDuration;
    using ParserFF::m_container;
    using ParserFF::m_formatName;
    using ParserFF::m_invalidStreamIds;
    using ParserFF::m_maxStreamDuration;
    using ParserFF::m_minStreamDuration;
    using ParserFF::m_path;
    using ParserFF::m_shiftsDecodingTimes;
    using ParserFF::m_streams;
    using ParserFF::m_tempFile;
    using ParserFF::m_tempFileCreated;
    using ParserFF::Reopen;
    using ParserFF::TrackStatistics;

    // Which streams are main streams, in stream order.
    std::vector<bool> MainStreams() const {
        std::vector<bool> main;
        for (uint32_t i = 0; i < m_streamCount; ++i) {
            main.push_back(m_streams[i].main);
        }
        return main;
    }
    // Streams whose container declares a duration of their own.
    size_t StreamsWithDeclaredDurations() const {
        size_t count = 0;
        for (const Quilex::Proc::StreamState& state : m_streams) {
            count += state.declaredDuration.has_value() ? 1 : 0;
        }
        return count;
    }
};

using Quilex::avTime;
using Quilex::SP;

constexpr avTime ONE_SECOND = 1000000;

struct PacketRecord {
    unsigned stream = 0;
    avTime pts = AV_NOPTS_VALUE;
    avTime dts = AV_NOPTS_VALUE;
    avTime duration = 0;
    int32_t size = 0;
    bool key = false;
    Quilex::MediaType type = Quilex::MEDIA_TYPE_UNKNOWN;
    bool operator==(const PacketRecord&) const = default;
};

inline PacketRecord Record(const Quilex::IDataPacket& packet) {
    return {packet.GetStreamIndex(), packet.GetPts(),      packet.GetDts(),
            packet.GetDuration(),    packet.GetDataSize(), packet.IsKeyFrame(),
            packet.GetMediaType()};
}

// Up to `limit` packets from the parser's current place.
inline std::vector<PacketRecord> ReadPackets(Quilex::Proc::IParser& parser,
                                             size_t limit = std::numeric_limits<size_t>::max()) {
    std::vector<PacketRecord> packets;
    // The limit is tested before reading, so no packet is taken and then dropped. With a limit of
    // 2 on five packets, the next call starts at the third; a limit of 0 reads nothing.
    while (packets.size() < limit) {
        SP<Quilex::IDataPacket> packet = parser.Read();
        if (!packet) {
            break;
        }
        packets.push_back(Record(*packet));
    }
    return packets;
}

// Where the delivered timeline ends: the latest presentation end among the packets.
inline avTime PresentationEnd(const std::vector<PacketRecord>& packets) {
    // Packets can come in decoding order, so the last one need not end last. With pts 0, 120000,
    // 40000 and durations of 40000, the ends are 40000, 160000 and 80000, and the result is
    // 160000. An empty list gives 0.
    avTime end = 0;
    for (const PacketRecord& p : packets) {
        if (p.pts != AV_NOPTS_VALUE) {
            end = std::max(end, p.pts + p.duration);
        }
    }
    return end;
}

inline std::vector<PacketRecord> OfStream(const std::vector<PacketRecord>& packets,
                                          unsigned stream) {
    std::vector<PacketRecord> out;
    for (const PacketRecord& p : packets) {
        if (p.stream == stream) {
            out.push_back(p);
        }
    }
    return out;
}

// The first keyframe of `stream` with a known pts among the next packets; pts in
// microseconds, AV_NOPTS_VALUE when none comes.
inline avTime NextKeyframePts(Quilex::Proc::IParser& parser, unsigned stream) {
    // Packets passed over are consumed, and so is the match: the next read returns what follows
    // the keyframe.
    while (SP<Quilex::IDataPacket> packet = parser.Read()) {
        if (packet->GetStreamIndex() == stream && packet->IsKeyFrame() &&
            packet->GetPts() != AV_NOPTS_VALUE) {
            return packet->GetPts();
        }
    }
    return AV_NOPTS_VALUE;
}

// The defaulted comparison lets whole maps of totals be compared with ==.
struct StreamTotals {
    size_t packets = 0;
    int64_t bytes = 0;
    bool operator==(const StreamTotals&) const = default;
};

// An entry appears with a stream's first packet, so a stream that delivered none is absent rather
// than zero.
inline std::map<unsigned, StreamTotals> Totals(const std::vector<PacketRecord>& packets) {
    std::map<unsigned, StreamTotals> totals;
    for (const PacketRecord& p : packets) {
        ++totals[p.stream].packets;
        totals[p.stream].bytes += p.size;
    }
    return totals;
}

// What a plain av_read_frame loop over the whole file delivers, per stream.
inline std::map<unsigned, StreamTotals> PlainReadTotals(const std::string& path) {
    std::map<unsigned, StreamTotals> totals;
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so the owner below takes it only
    // after success. The caller then gets an empty map and a failed test.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open " << path;
        return totals;
    }
    Quilex::FF::InputContextPtr ctx(raw);
    Quilex::FF::PacketPtr packet(av_packet_alloc());
    // Any negative result ends the loop, so a read error counts as the end of the file.
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        ++totals[packet->stream_index].packets;
        totals[packet->stream_index].bytes += packet->size;
        // One packet object serves the whole loop, so its data must be released before the next
        // read.
        av_packet_unref(packet.get());
    }
    return totals;
}

}  // namespace test
