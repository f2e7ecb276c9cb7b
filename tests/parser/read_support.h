#pragma once
// Helpers of the packet-reading and seeking tests: open a parser on a file, read its
// packets into plain records, and count what a bare libavformat read loop delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Core/Packet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "support/TestMedia.h"

namespace test::read {

using Quilex::avTime;
using Quilex::SP;

constexpr avTime kSecond = 1000000;

struct PacketRecord {
    unsigned stream = 0;
    avTime pts = AV_NOPTS_VALUE;
    avTime dts = AV_NOPTS_VALUE;
    avTime duration = 0;
    int32_t size = 0;
    bool key = false;
    Quilex::MediaType type = Quilex::MEDIA_TYPE_UNKNOWN;
};

inline SP<Quilex::Proc::IParser> OpenParser(const std::string& path) {
    return Quilex::Proc::ParserFF::Create(Quilex::Core::DataInputFile::Create(path),
                                          Quilex::Proc::SettingsParser(), nullptr);
}

inline PacketRecord Record(const Quilex::IDataPacket& packet) {
    return {packet.GetStreamIndex(), packet.GetPts(),      packet.GetDts(),
            packet.GetDuration(),    packet.GetDataSize(), packet.IsKeyFrame(),
            packet.GetMediaType()};
}

// Up to `limit` packets from the parser's current place.
inline std::vector<PacketRecord> ReadPackets(Quilex::Proc::IParser& parser,
                                             size_t limit = std::numeric_limits<size_t>::max()) {
    std::vector<PacketRecord> packets;
    while (packets.size() < limit) {
        SP<Quilex::IDataPacket> packet = parser.Read();
        if (!packet) {
            break;
        }
        packets.push_back(Record(*packet));
    }
    return packets;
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
    while (SP<Quilex::IDataPacket> packet = parser.Read()) {
        if (packet->GetStreamIndex() == stream && packet->IsKeyFrame() &&
            packet->GetPts() != AV_NOPTS_VALUE) {
            return packet->GetPts();
        }
    }
    return AV_NOPTS_VALUE;
}

struct StreamTotals {
    size_t packets = 0;
    int64_t bytes = 0;
    bool operator==(const StreamTotals&) const = default;
};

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
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "libavformat cannot open " << path;
        return totals;
    }
    Quilex::FF::InputContextPtr ctx(raw);
    Quilex::FF::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        ++totals[packet->stream_index].packets;
        totals[packet->stream_index].bytes += packet->size;
        av_packet_unref(packet.get());
    }
    return totals;
}

}  // namespace test::read
