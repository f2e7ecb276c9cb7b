// Packet conversions between the length-prefixed and the Annex B framing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Host/Conf/Format.h"
#include "Proc/CodecParsers/AnnexBAssembly.h"
#include "Proc/CodecParsers/Framing.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"

namespace Quilex::Proc::CodecParsers {
namespace {

using detail::AllocatePacket;
using detail::Append;
using detail::FinishPacket;

// The extradata's parameter sets as Annex B units, whatever form it came in.
SP<const IBlob> ParameterSetsAnnexB(const SP<const IBlob>& extradata, const std::string& codecId) {
    if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H264) {
        return H264_Extradata_Mp4toAnnexB(extradata);
    }
    return HEVC_Extradata_hvcCtoAnnexB(extradata);
}

const uint8_t* DataOf(const SP<const IBlob>& blob) { return blob ? blob->GetDataConst() : nullptr; }
size_t SizeOf(const SP<const IBlob>& blob) { return blob ? blob->GetSize() : 0; }

// What Mp4toAnnexB and AnnexBConverter::Convert do with a packet; `insertHeader` makes the
// new packet.
template <class T, class InsertHeader>
SP<T> ConvertWith(const SP<T>& packet, size_t lengthSize, InsertHeader&& insertHeader) {
    if (!packet) {
        return packet;
    }
    // Non-key packets need no parameter sets, and 3- and 4-byte length fields have room
    // for a start code: overwrite them instead of copying the payload.
    if ((lengthSize == 3 || lengthSize == 4) && !packet->IsKeyFrame()) {
        return InplaceConvertMP4ToAnnexB(packet, lengthSize);
    }
    if (lengthSize == 0) {
        detail::RaiseFraming("Invalid header size");
    }
    return insertHeader(*packet);
}

// A stream converter's buffers live as long as its owner wants: the pool grows with the
// largest packet and keeps what it made.
constexpr detail::PayloadBuffers::Limits STREAM_BUFFERS{SIZE_MAX, SIZE_MAX};

// The Annex B parameter sets of the last few extradata blobs converted, found again by the
// blob's bytes: a host calls the one-packet conversions with the same extradata for every
// key frame of a stream, or with those of a few streams in turn. The bytes are compared,
// not the blob's address, because a blob let go leaves its address to the next one and a
// blob's bytes can be rewritten in place. Bounded: ENTRIES entries, each holding an
// extradata of at most LARGEST_KEPT bytes and its sets (at most twice as many: a 2-byte
// length becomes a 4-byte start code); larger extradata is converted every time.
class ParameterSetCache {
public:
    // The parameter sets of `extradata` (none when the conversion gives none), valid until
    // the next call. A conversion error is thrown every time: only results are kept.
    struct Found {
        const uint8_t* data = nullptr;
        size_t size = 0;
        SP<const IBlob> held;  // what data points into when the sets were not kept
    };

    Found Find(const SP<const IBlob>& extradata, const std::string& codecId) {
        if (!extradata || extradata->GetSize() > LARGEST_KEPT) {
            SP<const IBlob> sets = ParameterSetsAnnexB(extradata, codecId);
            return {DataOf(sets), SizeOf(sets), sets};
        }
        const bool h264 = codecId == Conf::IFormatCodecVideo::CODEC_ID_H264;
        const uint8_t* data = extradata->GetDataConst();
        const size_t size = extradata->GetSize();
        const auto first = m_entries.begin();
        for (size_t i = 0; i < m_used; ++i) {
            const Entry& entry = m_entries[i];
            if (entry.h264 == h264 && entry.extradata.size() == size &&
                (size == 0 || std::memcmp(entry.extradata.data(), data, size) == 0)) {
                std::rotate(first, first + i, first + i + 1);  // most recently used first
                const Entry& found = m_entries.front();
                return {found.parameterSets.data(), found.parameterSets.size(), nullptr};
            }
        }
        const SP<const IBlob> sets = ParameterSetsAnnexB(extradata, codecId);
        // The least recently used entry (or an unused one) takes the new sets, reusing its
        // vectors' room.
        m_used = std::min(m_used + 1, ENTRIES);
        std::rotate(first, first + m_used - 1, first + m_used);
        Entry& entry = m_entries.front();
        entry.h264 = h264;
        entry.extradata.assign(data, data + size);
        entry.parameterSets.assign(DataOf(sets), DataOf(sets) + SizeOf(sets));
        return {entry.parameterSets.data(), entry.parameterSets.size(), nullptr};
    }

private:
    static constexpr size_t ENTRIES = 4;
    static constexpr size_t LARGEST_KEPT = 64 << 10;

    struct Entry {
        bool h264 = false;
        std::vector<uint8_t> extradata;
        std::vector<uint8_t> parameterSets;
    };

    std::array<Entry, ENTRIES> m_entries;  // the first m_used in use, most recently used first
    size_t m_used = 0;
};

// The one-packet conversions' buffers: payloads up to 1 MiB come from the pool (a
// 1080p key frame at 8 Mb/s is about 40 KB; above 1 MiB the copy outweighs the
// allocation), and at most 4 are kept, enough for a host that lets each converted packet
// go before or soon after it converts the next. At most about 5 MiB per thread.
constexpr detail::PayloadBuffers::Limits ONE_PACKET_BUFFERS{size_t{1} << 20, 4};

// What the one-packet conversions keep between calls, so that converting a key frame
// costs what AnnexBConverter::Convert costs: the parameter sets already in Annex B form,
// a payload buffer and a packet object from a pool.
class OnePacketConversions {
public:
    SP<IDataPacket> InsertHeader(const IDataPacket& packet, size_t lengthSize,
                                 const SP<const IBlob>& extradata, const std::string& codecId) {
        const ParameterSetCache::Found sets = m_parameterSets.Find(extradata, codecId);
        return m_assembler.Assemble(packet, lengthSize, sets.data, sets.size);
    }

private:
    ParameterSetCache m_parameterSets;
    detail::AnnexBAssembler m_assembler{ONE_PACKET_BUFFERS};
};

// Mp4toAnnexB and InsertAnnexBHeader are free functions that a host calls per packet on
// any of its threads, so what they keep between calls can belong to no object of the
// caller's. It is kept per thread: no lock on the per-packet path and no thread waiting
// for another, each thread's share bounded (ParameterSetCache, ONE_PACKET_BUFFERS, the
// packet pool's idle list) and freed when the thread ends. Packets still held then stay
// valid: their buffers and objects are freed when let go.
OnePacketConversions& ThisThreadsConversions() {
    thread_local OnePacketConversions conversions;
    return conversions;
}

}  // namespace

AnnexBConverter::AnnexBConverter(SP<const IBlob> extradata, size_t lengthSize, std::string codecId)
    : m_extradata(std::move(extradata)),
      m_lengthSize(lengthSize),
      m_codecId(std::move(codecId)),
      m_assembler(std::make_unique<detail::AnnexBAssembler>(STREAM_BUFFERS)) {}

AnnexBConverter::~AnnexBConverter() = default;

template <class T>
SP<T> AnnexBConverter::Convert(const SP<T>& packet) {
    return ConvertWith(packet, m_lengthSize,
                       [&](const IDataPacket& source) { return InsertHeader(source); });
}

template QUILEX_EXPORT SP<IDataPacket> AnnexBConverter::Convert(const SP<IDataPacket>&);
template QUILEX_EXPORT SP<const IDataPacket> AnnexBConverter::Convert(const SP<const IDataPacket>&);

const SP<const IBlob>& AnnexBConverter::ParameterSets() {
    // A null result or an exception leaves the member null, so the next call tries the extradata
    // again.
    if (!m_parameterSets) {
        m_parameterSets = ParameterSetsAnnexB(m_extradata, m_codecId);
    }
    return m_parameterSets;
}

SP<IDataPacket> AnnexBConverter::InsertHeader(const IDataPacket& packet) {
    const SP<const IBlob>& parameterSets = ParameterSets();
    return m_assembler->Assemble(packet, m_lengthSize, DataOf(parameterSets),
                                 SizeOf(parameterSets));
}

template <class T>
SP<T> Mp4toAnnexB(const SP<T>& packet, size_t lengthSize, const SP<const IBlob> extradata,
                  const std::string& codecId) {
    return ConvertWith(packet, lengthSize, [&](const IDataPacket& source) {
        return ThisThreadsConversions().InsertHeader(source, lengthSize, extradata, codecId);
    });
}

template SP<IDataPacket> Mp4toAnnexB(const SP<IDataPacket>&, size_t, const SP<const IBlob>,
                                     const std::string&);
template SP<const IDataPacket> Mp4toAnnexB(const SP<const IDataPacket>&, size_t,
                                           const SP<const IBlob>, const std::string&);

SP<IDataPacket> InsertAnnexBHeader(const SP<const IDataPacket> packet, size_t lengthSize,
                                   const SP<const IBlob> extradata, const std::string& codecId) {
    if (!packet) {
        return nullptr;
    }
    return ThisThreadsConversions().InsertHeader(*packet, lengthSize, extradata, codecId);
}

template <class T>
SP<T> AnnexBtoMp4(const SP<T>& packet, size_t lengthSize) {
    if (!packet) {
        return packet;
    }
    if (lengthSize < 1 || lengthSize > 4) {
        detail::RaiseFraming("Invalid header size");
    }
    // Held until the end of the function, because the unit list points into its bytes.
    const SP<const IBlob> payload = packet->GetData();
    NaluList nalus;
    if (payload) {
        FindAnnexBNalus(payload->GetDataConst(), payload->GetSize(), nalus);
    }

    // 255 for 1-byte fields, 65535 for 2; computed in 64 bits because 4-byte fields shift by 32.
    const uint64_t maxLength = (uint64_t{1} << (8 * lengthSize)) - 1;
    // This first pass only measures and checks. The second must skip the same empty units, or the
    // output would not match its size.
    uint64_t newSize = 0;
    for (const auto& nalu : nalus) {
        if (nalu.second == 0) {
            continue;
        }
        // A length that does not fit its field would be cut short and wreck the framing.
        if (nalu.second > maxLength) {
            detail::RaiseFraming("NAL unit too large for its length field");
        }
        newSize += lengthSize + nalu.second;
    }
    FF::PacketPtr out = AllocatePacket(newSize);
    uint8_t* write = out->data;
    for (const auto& [unit, unitSize] : nalus) {
        if (unitSize == 0) {
            continue;
        }
        // Most significant byte first: a 300-byte unit with 2-byte fields gives 01 2C.
        for (size_t i = lengthSize; i > 0; --i) {
            *write++ = static_cast<uint8_t>(unitSize >> (8 * (i - 1)));
        }
        write = Append(write, unit, unitSize);
    }
    return FinishPacket(std::move(out), *packet);
}

template SP<IDataPacket> AnnexBtoMp4(const SP<IDataPacket>&, size_t);
template SP<const IDataPacket> AnnexBtoMp4(const SP<const IDataPacket>&, size_t);

}  // namespace Quilex::Proc::CodecParsers
