#include "Proc/Parsers/ParserFF/AudioFrameWalk.h"

#include <algorithm>
#include <cstring>

#include "Host/Core/Bits.h"

namespace Quilex::Proc {

namespace {

constexpr size_t ADTS_HEADER_BYTES = 7;
constexpr size_t MPEG_AUDIO_HEADER_BYTES = 4;

// The fixed-size header as one number, read by the bounds-checked bit reader; the fields
// are taken from it most significant bit first, `Field(word, bits, 12, 1)` being the bit
// after a 12-bit syncword.
class HeaderWord {
public:
    HeaderWord(const uint8_t* data, unsigned bits) : m_bits(bits) {
        Core::DataBitInput in(data, (bits + 7) / 8);
        m_word = in.ReadBits(bits);
    }
    uint32_t Field(unsigned offset, unsigned width) const {
        return static_cast<uint32_t>((m_word >> (m_bits - offset - width)) & ((1u << width) - 1));
    }

private:
    unsigned m_bits;
    uint64_t m_word = 0;
};

// sampling_frequency_index 0..12; 13 and 14 are reserved, 15 means an explicit rate,
// which ADTS cannot carry.
constexpr uint32_t ADTS_SAMPLE_RATES[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};

// kbit/s by [MPEG-1 or not][layer I, II, III][bitrate_index]; index 0 is free format,
// 15 is forbidden.
constexpr uint16_t MPEG_BITRATES[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// Hz by MPEG-1 sampling_frequency; MPEG-2 halves them, MPEG-2.5 quarters them.
constexpr uint32_t MPEG1_SAMPLE_RATES[3] = {44100, 48000, 32000};

uint32_t ReadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<uint64_t> ID3v2TagBytes(const uint8_t* data, size_t size) {
    // "ID3", major version and revision (never 0xFF), flags, and the size of what follows
    // the header in four 7-bit bytes; a footer of 10 more bytes when flag 0x10 says so.
    if (!data || size < ID3V2_HEADER_BYTES || std::memcmp(data, "ID3", 3) != 0 || data[3] == 0xFF ||
        data[4] == 0xFF) {
        return std::nullopt;
    }
    uint64_t body = 0;
    for (size_t i = 6; i < 10; ++i) {
        if (data[i] & 0x80) {
            return std::nullopt;
        }
        body = body << 7 | data[i];
    }
    return ID3V2_HEADER_BYTES + body + ((data[5] & 0x10) ? ID3V2_HEADER_BYTES : 0);
}

std::optional<AudioFrameHeader> ReadADTSFrameHeader(const uint8_t* data, size_t size) {
    if (!data || size < ADTS_HEADER_BYTES || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) {
        return std::nullopt;
    }
    const HeaderWord h(data, 56);
    const uint32_t id = h.Field(12, 1);                     // ID: bslbf(1)
    const uint32_t layer = h.Field(13, 2);                  // layer: uimsbf(2)
    const uint32_t protectionAbsent = h.Field(15, 1);       // protection_absent: bslbf(1)
    const uint32_t samplingIndex = h.Field(18, 4);          // sampling_frequency_index: uimsbf(4)
    const uint32_t frameLength = h.Field(30, 13);           // aac_frame_length: bslbf(13)
    const uint32_t rawDataBlocks = h.Field(54, 2);          // number_of_raw_data_blocks_in_frame
    const uint32_t headerBytes = protectionAbsent ? 7 : 9;  // derived: with its CRC
    if (samplingIndex >= std::size(ADTS_SAMPLE_RATES) || frameLength < headerBytes) {
        return std::nullopt;
    }
    AudioFrameHeader header;
    header.frameBytes = frameLength;
    header.samples = 1024 * (rawDataBlocks + 1);
    header.sampleRate = ADTS_SAMPLE_RATES[samplingIndex];
    header.streamFields = id << 8 | layer << 6 | samplingIndex;
    return header;
}

std::optional<AudioFrameHeader> ReadMPEGAudioFrameHeader(const uint8_t* data, size_t size) {
    if (!data || size < MPEG_AUDIO_HEADER_BYTES || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const HeaderWord h(data, 32);
    const uint32_t version = h.Field(11, 2);       // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const uint32_t layer = h.Field(13, 2);         // 1 layer III, 2 layer II, 3 layer I
    const uint32_t bitrateIndex = h.Field(16, 4);  // bitrate_index: bslbf(4)
    const uint32_t frequency = h.Field(20, 2);     // sampling_frequency: bslbf(2)
    const uint32_t padding = h.Field(22, 1);       // padding_bit: bslbf(1)
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || frequency == 3) {
        return std::nullopt;
    }
    const bool mpeg1 = version == 3;
    const unsigned layerNumber = 4 - layer;  // derived: 1, 2 or 3
    const uint32_t bitrate = MPEG_BITRATES[mpeg1 ? 0 : 1][layerNumber - 1][bitrateIndex] * 1000;
    const uint32_t sampleRate = MPEG1_SAMPLE_RATES[frequency] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    AudioFrameHeader header;
    if (layerNumber == 1) {
        // Layer I counts in 4-byte slots of 384 samples.
        header.frameBytes = (12 * bitrate / sampleRate + padding) * 4;
        header.samples = 384;
    } else if (layerNumber == 2 || mpeg1) {
        header.frameBytes = 144 * bitrate / sampleRate + padding;
        header.samples = 1152;
    } else {
        // Layer III of MPEG-2 and 2.5 carries one granule: half the samples.
        header.frameBytes = 72 * bitrate / sampleRate + padding;
        header.samples = 576;
    }
    header.sampleRate = sampleRate;
    header.streamFields = version << 4 | layer << 2 | frequency;
    return header;
}

uint64_t AudioDataEnd(const uint8_t* tail, size_t tailSize, uint64_t fileSize) {
    tailSize = static_cast<size_t>(std::min<uint64_t>(tailSize, fileSize));
    if (!tail) {
        return fileSize;
    }
    uint64_t end = fileSize;
    size_t seen = tailSize;  // tail bytes before `end`
    constexpr size_t ID3V1_BYTES = 128;
    if (seen >= ID3V1_BYTES && std::memcmp(tail + seen - ID3V1_BYTES, "TAG", 3) == 0) {
        end -= ID3V1_BYTES;
        seen -= ID3V1_BYTES;
    }
    constexpr size_t APE_FOOTER_BYTES = 32;
    if (seen >= APE_FOOTER_BYTES) {
        const uint8_t* footer = tail + seen - APE_FOOTER_BYTES;
        if (std::memcmp(footer, "APETAGEX", 8) == 0) {
            // Tag size: items and footer, not the header; flags bit 31: a header is there.
            const uint64_t tagBytes = ReadLE32(footer + 12);
            const bool hasHeader = (ReadLE32(footer + 20) & 0x80000000u) != 0;
            const uint64_t whole = tagBytes + (hasHeader ? APE_FOOTER_BYTES : 0);
            if (tagBytes >= APE_FOOTER_BYTES && whole <= end) {
                end -= whole;
            }
        }
    }
    return end;
}

AudioFrameWalker::AudioFrameWalker(AudioFraming framing)
    : m_framing(framing),
      m_headerBytes(framing == AudioFraming::ADTS ? ADTS_HEADER_BYTES : MPEG_AUDIO_HEADER_BYTES) {}

std::optional<AudioFrameHeader> AudioFrameWalker::ReadHeader(const uint8_t* data,
                                                             size_t size) const {
    return m_framing == AudioFraming::ADTS ? ReadADTSFrameHeader(data, size)
                                           : ReadMPEGAudioFrameHeader(data, size);
}

void AudioFrameWalker::Count(const AudioFrameHeader& header, size_t at) {
    ++m_frames;
    m_lastFrameOffset = static_cast<int64_t>(m_consumed + at);
    if (m_groups.empty() || m_groups.back().samples != header.samples ||
        m_groups.back().sampleRate != header.sampleRate) {
        const auto same = std::find_if(m_groups.begin(), m_groups.end(), [&](const FrameGroup& g) {
            return g.samples == header.samples && g.sampleRate == header.sampleRate;
        });
        if (same == m_groups.end()) {
            m_groups.push_back({header.samples, header.sampleRate, 1});
            return;
        }
        // Keep the group in use last, where the next frames look first.
        std::iter_swap(same, m_groups.end() - 1);
    }
    ++m_groups.back().frames;
}

std::optional<size_t> AudioFrameWalker::Resynchronise(const uint8_t* data, size_t size, size_t pos,
                                                      bool atEnd, size_t& keep) const {
    while (pos < size) {
        const void* sync = std::memchr(data + pos, 0xFF, size - pos);
        if (!sync) {
            return size;
        }
        const size_t candidate = static_cast<size_t>(static_cast<const uint8_t*>(sync) - data);
        if (size - candidate < m_headerBytes) {
            if (atEnd) {
                return size;
            }
            keep = candidate;
            return std::nullopt;
        }
        const std::optional<AudioFrameHeader> header =
            ReadHeader(data + candidate, size - candidate);
        if (!header) {
            pos = candidate + 1;
            continue;
        }
        const size_t next = candidate + header->frameBytes;
        if (next + ID3V2_HEADER_BYTES <= size && ID3v2TagBytes(data + next, size - next)) {
            return candidate;  // a tag between two frames
        }
        if (next + m_headerBytes <= size &&
            (atEnd || next + ID3V2_HEADER_BYTES <= size || data[next] != 'I')) {
            const std::optional<AudioFrameHeader> after = ReadHeader(data + next, size - next);
            if (after && after->streamFields == header->streamFields) {
                return candidate;
            }
        } else if (!atEnd) {
            keep = candidate;  // its successor is in the next piece
            return std::nullopt;
        } else if (next == size || (m_streamFields && header->streamFields == *m_streamFields)) {
            // The last frame of the data, or a frame of the stream cut by its end.
            return candidate;
        }
        pos = candidate + 1;
    }
    return size;
}

size_t AudioFrameWalker::Walk(const uint8_t* data, size_t size, bool atEnd) {
    size_t pos = 0;
    const auto done = [&](size_t consumed) {
        m_consumed += consumed;
        return consumed;
    };
    if (m_pass > 0) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(m_pass, size));
        m_pass -= step;
        if (m_passingTag) {
            m_skippedBytes += step;
        }
        pos = step;
        if (m_pass > 0) {
            return done(size);
        }
    }
    while (pos < size) {
        if (m_locked) {
            const size_t left = size - pos;
            if ((left < m_headerBytes || (left < ID3V2_HEADER_BYTES && data[pos] == 'I')) &&
                !atEnd) {
                return done(pos);
            }
            // Some streams carry ID3v2 tags between their frames (timed metadata, a
            // picture): the frames go on after the tag.
            if (const std::optional<uint64_t> tag = ID3v2TagBytes(data + pos, left)) {
                if (*tag <= left) {
                    m_skippedBytes += *tag;
                    pos += static_cast<size_t>(*tag);
                    continue;
                }
                m_skippedBytes += left;
                m_pass = *tag - left;
                m_passingTag = true;
                return done(size);
            }
            const std::optional<AudioFrameHeader> header = ReadHeader(data + pos, left);
            if (header && header->streamFields == *m_streamFields) {
                // A frame cut by the end of the data is delivered as what is there of it.
                Count(*header, pos);
                if (header->frameBytes > left && atEnd) {
                    return done(size);
                }
                if (header->frameBytes <= left) {
                    pos += header->frameBytes;
                    continue;
                }
                m_pass = header->frameBytes - left;
                m_passingTag = false;
                return done(size);
            }
            m_locked = false;  // damage, or a new stream: its first frame must be confirmed
        }
        size_t keep = pos;
        const std::optional<size_t> found = Resynchronise(data, size, pos, atEnd, keep);
        if (!found) {
            m_skippedBytes += keep - pos;
            return done(keep);
        }
        m_skippedBytes += *found - pos;
        pos = *found;
        if (pos < size) {
            const std::optional<AudioFrameHeader> header = ReadHeader(data + pos, size - pos);
            m_streamFields = header->streamFields;
            m_locked = true;
        }
    }
    return done(size);
}

}  // namespace Quilex::Proc
