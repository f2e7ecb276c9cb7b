#pragma once
// Shared parts of the fuzz targets: the input layout of the codec targets, blobs and
// packets made from fuzz bytes, the errors a target accepts, and output checks.
//
// Codec target input: [flags: 1][extradata size: 2, big-endian][extradata][payload].
// An extradata size past the end of the input takes what is left. Flags:
//   bit 0     the payload packet is a key frame
//   bits 1-2  NAL length size minus one (1..4)
//   bit 3     the payload is length-prefixed (else Annex B)
// fuzz/seeds.cpp writes seeds in this layout from real streams.
#include <glog/logging.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Host/Core/Blob.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace quilex_fuzz {

using Quilex::IBlob;
using Quilex::IDataPacket;
using Quilex::SP;

struct CodecInput {
    bool key = false;
    size_t lengthSize = 4;
    bool lengthPrefixed = false;
    const uint8_t* extradata = nullptr;
    size_t extradataSize = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

inline bool SplitCodecInput(const uint8_t* data, size_t size, CodecInput& input) {
    if (size < 3) {
        return false;
    }
    const uint8_t flags = data[0];
    input.key = (flags & 1) != 0;
    input.lengthSize = ((flags >> 1) & 3) + 1u;
    input.lengthPrefixed = (flags & 8) != 0;
    size_t extradataSize = (size_t{data[1]} << 8) | data[2];
    const size_t rest = size - 3;
    if (extradataSize > rest) {
        extradataSize = rest;
    }
    input.extradata = data + 3;
    input.extradataSize = extradataSize;
    input.payload = data + 3 + extradataSize;
    input.payloadSize = rest - extradataSize;
    return true;
}

// Makes the allocator padding behind `size` bytes unreadable, so that a read past the
// data's end is reported even though FFmpeg-style buffers have zeroed room there.
inline void PoisonPadding(const uint8_t* data, size_t size) {
    ASAN_POISON_MEMORY_REGION(data + size, AV_INPUT_BUFFER_PADDING_SIZE);
}
inline void UnpoisonPadding(const uint8_t* data, size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(data + size, AV_INPUT_BUFFER_PADDING_SIZE);
}

// A blob holding a copy of the bytes whose padding is poisoned; null for no bytes at all
// when `nullWhenEmpty`. Unpoison before the blob goes (PoisonedBlob does it).
class PoisonedBlob {
public:
    PoisonedBlob(const uint8_t* data, size_t size, bool nullWhenEmpty = true) {
        if (size == 0 && nullWhenEmpty) {
            return;
        }
        m_blob = Quilex::BlobFF::Create(data, size);
        if (!m_blob) {
            std::abort();
        }
        PoisonPadding(m_blob->GetDataConst(), size);
    }
    ~PoisonedBlob() {
        if (m_blob) {
            UnpoisonPadding(m_blob->GetDataConst(), m_blob->GetSize());
        }
    }
    PoisonedBlob(const PoisonedBlob&) = delete;
    PoisonedBlob& operator=(const PoisonedBlob&) = delete;

    const SP<IBlob>& Get() const { return m_blob; }
    // The copy's bytes (null when there is no blob): reads past them are reported.
    const uint8_t* Data() const { return m_blob ? m_blob->GetDataConst() : nullptr; }

private:
    SP<IBlob> m_blob;
};

// A packet over a copy of the bytes; its padding is poisoned while the PoisonedPacket
// lives. Times are microseconds.
class PoisonedPacket {
public:
    PoisonedPacket(const uint8_t* data, size_t size, bool key, Quilex::MediaType type,
                   int64_t pts = 0, int64_t dts = 0, int64_t duration = 40000) {
        AVPacket* packet = Quilex::CreatePacket(static_cast<int>(size));
        if (!packet) {
            std::abort();
        }
        if (size > 0) {
            std::memcpy(packet->data, data, size);
        }
        packet->pts = pts;
        packet->dts = dts;
        packet->duration = duration;
        if (key) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
        m_data = packet->data;
        m_size = size;
        if (m_data) {
            PoisonPadding(m_data, m_size);
        }
        m_packet = Quilex::DataPacketFF::Create(packet, type, pts, dts, duration);
    }
    ~PoisonedPacket() {
        if (m_data) {
            UnpoisonPadding(m_data, m_size);
        }
    }
    PoisonedPacket(const PoisonedPacket&) = delete;
    PoisonedPacket& operator=(const PoisonedPacket&) = delete;

    const SP<IDataPacket>& Get() const { return m_packet; }

private:
    SP<IDataPacket> m_packet;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

[[noreturn]] inline void Fault(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Outputs are padded FFmpeg-style with zeros: a non-zero byte there means something wrote
// past the size it had computed. An input handed back as it is has its padding poisoned
// and is not looked at.
inline void CheckPadding(const uint8_t* data, size_t size) {
    if (!data || __asan_region_is_poisoned(const_cast<uint8_t*>(data) + size,
                                           AV_INPUT_BUFFER_PADDING_SIZE)) {
        return;
    }
    for (size_t i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        if (data[size + i] != 0) {
            Fault("output written past its size");
        }
    }
}
inline void CheckBlob(const SP<const IBlob>& blob) {
    if (blob) {
        CheckPadding(blob->GetDataConst(), blob->GetSize());
    }
}
inline void CheckPacket(const SP<const IDataPacket>& packet) {
    if (packet && packet->GetDataSize() > 0) {
        CheckPadding(packet->GetAVPacket()->data, static_cast<size_t>(packet->GetDataSize()));
    }
}

// The framing helpers refuse bad length-prefixed data with std::logic_error carrying one
// of these texts on its first line; any other logic_error (out_of_range of a container,
// length_error of a vector) is a fault.
inline bool IsFramingRefusal(const std::logic_error& e) {
    const std::string text = e.what();
    const std::string first = text.substr(0, text.find('\n'));
    return first == "out of range" || first == "bad naluSize" || first == "Invalid header size" ||
           first == "NAL unit too large for its length field";
}

// Runs `f`, accepting the library's refusals: the Quilex::Exception family, and the
// framing refusals when `framing` allows them. Anything else propagates and the fuzzer
// reports it.
template <class F>
void Tolerate(F&& f, bool framing = true) {
    try {
        f();
    } catch (const Quilex::Exception&) {
    } catch (const std::logic_error& e) {
        if (!framing || !IsFramingRefusal(e)) {
            throw;
        }
    }
}

// Quiet libraries: FFmpeg and glog messages would only slow the fuzzer down.
inline void Quiet() {
    av_log_set_level(AV_LOG_QUIET);
    FLAGS_minloglevel = google::GLOG_ERROR;
}

}  // namespace quilex_fuzz
