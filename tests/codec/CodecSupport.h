#pragma once
// Helpers of the codec tests, over the shared tests/support: a bit writer for hand-made
// parameter sets, packets from byte vectors, and the streams of real files through
// libavformat and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Host/Core/Packet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "support/Raised.h"
#include "support/TestMedia.h"

namespace h264test {

using Bytes = std::vector<uint8_t>;

// Writes bits most significant first, with Exp-Golomb codes; Finish() adds the RBSP
// trailing bits and emulation-prevention bytes, giving a NAL unit's payload.
class BitWriter {
public:
    void U(uint64_t value, unsigned bits) {
        for (unsigned i = bits; i > 0; --i) {
            Bit(static_cast<unsigned>((value >> (i - 1)) & 1));
        }
    }
    void Ue(uint64_t value) {
        const uint64_t code = value + 1;
        unsigned bits = 0;
        while ((code >> bits) > 1) {
            ++bits;
        }
        U(0, bits);
        U(code, bits + 1);
    }
    void Se(int64_t value) {
        Ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 2 * static_cast<uint64_t>(-value));
    }
    // The escaped unit: rbsp_trailing_bits, then 03 inserted after every 00 00 that is
    // followed by a byte <= 03.
    Bytes Finish() {
        Bit(1);
        while (m_bits != 0) {
            Bit(0);
        }
        Bytes out;
        int zeros = 0;
        for (uint8_t b : m_bytes) {
            if (zeros == 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void Bit(unsigned bit) {
        m_current = static_cast<uint8_t>((m_current << 1) | bit);
        if (++m_bits == 8) {
            m_bytes.push_back(m_current);
            m_current = 0;
            m_bits = 0;
        }
    }
    Bytes m_bytes;
    uint8_t m_current = 0;
    unsigned m_bits = 0;
};

// A parameter set with one field at or past its legal range: accepted when `refusedField`
// is null, else refused with an "out of range" error that names the field.
inline void ExpectRangeVerdict(const std::optional<Quilex::Exception>& refusal,
                               const std::string& name, const char* refusedField) {
    const std::string description = refusal ? Quilex::Core::GetDescription(*refusal) : "";
    if (!refusedField) {
        EXPECT_FALSE(refusal) << name << ": " << description;
        return;
    }
    ASSERT_TRUE(refusal) << name << " was accepted";
    EXPECT_NE(description.find(refusedField), std::string::npos) << name << ": " << description;
    EXPECT_NE(description.find("out of range"), std::string::npos) << description;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Units behind 4-byte start codes.
inline Bytes AnnexB(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// A host packet holding a copy of `payload`; times in microseconds.
inline Quilex::SP<Quilex::IDataPacket> MakePacket(const Bytes& payload, bool key, int64_t pts = 0,
                                                  int64_t dts = 0, int64_t duration = 0) {
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(payload.size())) < 0) {
        av_packet_free(&packet);
        ADD_FAILURE() << "out of memory";
        return nullptr;
    }
    if (!payload.empty()) {
        std::copy(payload.begin(), payload.end(), packet->data);
    }
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    return Quilex::DataPacketFF::Create(packet, Quilex::MEDIA_TYPE_VIDEO, pts, dts, duration);
}

inline Quilex::SP<const Quilex::IBlob> Blob(const Bytes& bytes) {
    return Quilex::BlobFF::Create(bytes.data(), bytes.size());
}

inline Bytes PayloadBlob(const Quilex::SP<const Quilex::IBlob>& blob) {
    return Bytes(blob->GetDataConst(), blob->GetDataConst() + blob->GetSize());
}

inline Bytes PayloadOf(const Quilex::IDataPacket& packet) {
    const auto blob = packet.GetData();
    return Bytes(blob->GetDataConst(), blob->GetDataConst() + blob->GetSize());
}

// The units of an Annex B buffer as byte vectors.
inline std::vector<Bytes> SplitAnnexB(const Bytes& annexB) {
    Quilex::Proc::CodecParsers::NaluList nalus;
    Quilex::Proc::CodecParsers::FindAnnexBNalus(annexB.data(), annexB.size(), nalus);
    std::vector<Bytes> units;
    for (const auto& [p, n] : nalus) {
        units.emplace_back(p, p + n);
    }
    return units;
}

// An opened file with its first video stream.
class VideoFile {
public:
    explicit VideoFile(const std::string& path) {
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
            ADD_FAILURE() << "cannot open " << path;
            return;
        }
        m_ctx.reset(ctx);
        if (avformat_find_stream_info(ctx, nullptr) < 0) {
            ADD_FAILURE() << "no stream info in " << path;
            return;
        }
        const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            ADD_FAILURE() << "no video in " << path;
            return;
        }
        m_stream = ctx->streams[index];
    }
    bool ok() const { return m_ctx != nullptr && m_stream != nullptr; }
    const AVStream* Stream() const { return m_stream; }
    Bytes Extradata() const {
        const AVCodecParameters* par = m_stream->codecpar;
        return Bytes(par->extradata, par->extradata + par->extradata_size);
    }
    // The next video packet (writable, its own copy) or null at the end; times are
    // converted to microseconds. LastRaw() is the same packet as FFmpeg has it.
    Quilex::SP<Quilex::IDataPacket> Next() {
        Quilex::FF::PacketPtr packet(av_packet_alloc());
        while (av_read_frame(m_ctx.get(), packet.get()) >= 0) {
            if (packet->stream_index != m_stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            m_last.reset(av_packet_clone(packet.get()));
            if (av_packet_make_writable(packet.get()) < 0) {
                ADD_FAILURE() << "out of memory";
                return nullptr;
            }
            const AVRational us{1, AV_TIME_BASE};
            auto toUs = [&](int64_t t) {
                return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, m_stream->time_base, us);
            };
            const int64_t pts = toUs(packet->pts);
            const int64_t dts = toUs(packet->dts);
            const int64_t duration = av_rescale_q(packet->duration, m_stream->time_base, us);
            return Quilex::DataPacketFF::Create(packet.release(), Quilex::MEDIA_TYPE_VIDEO, pts,
                                                dts, duration);
        }
        return nullptr;
    }
    const AVPacket* LastRaw() const { return m_last.get(); }

private:
    Quilex::FF::InputContextPtr m_ctx;
    AVStream* m_stream = nullptr;
    Quilex::FF::PacketPtr m_last;
};

// ffprobe's description of the first video stream.
inline nlohmann::json ProbeVideo(const std::string& path) {
    std::string out;
    const int status = test::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_streams -of json '" + path + "'", &out);
    EXPECT_EQ(status, 0) << "ffprobe failed on " << path;
    const auto json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) {
        ADD_FAILURE() << "ffprobe said nothing about " << path;
        return nlohmann::json::object();
    }
    return json["streams"][0];
}

}  // namespace h264test
