#pragma once
// Counting the frames of a raw ADTS AAC or MPEG audio (layer I, II, III) stream from
// their headers alone.
//
// Such streams carry no timestamps: their duration is the sum of what their frames last.
// Demuxing them packet by packet costs a parser pass over every byte; every frame header
// says how long its frame is, so walking from header to header over large reads finds the
// same frames for a fraction of the work.
//
//   An MPEG-1 layer III frame at 128 kb/s and 44100 Hz: 144 * 128000 / 44100 = 417 bytes
//   (418 with its padding slot), 1152 samples; ADTS: aac_frame_length bytes, 1024 samples
//   per raw data block.
//
// The walker resynchronises conservatively: after damage (bytes that are no header of the
// stream) it takes a header again only when the frame it describes is followed by another
// header of the same stream, or ends exactly where the data ends. Tags are no frames: an
// ID3v2 tag between frames is passed over, ID3v1 and APE tags at the end are cut off by
// AudioDataEnd. A last frame cut by the end of the data counts: demuxers deliver what is
// there of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quilex::Proc {

enum class AudioFraming { ADTS, MPEGAudio };

// What a walk needs of one frame header.
struct AudioFrameHeader {
    uint32_t frameBytes = 0;  // the whole frame, its header included
    uint32_t samples = 0;     // per channel
    uint32_t sampleRate = 0;
    // The header fields every frame of one stream shares (MPEG version and layer, sample
    // rate): a header that differs in them does not continue the stream.
    uint32_t streamFields = 0;
};

// The header at `data` (`size` bytes there), or nothing when the bytes are no valid
// header. ADTS: syncword 0xFFF, a sampling_frequency_index with a rate (0..12) and an
// aac_frame_length that holds at least the header (7 bytes, 9 with its CRC). MPEG audio:
// 11-bit sync, a version, layer, bitrate and sample rate that exist; free-format frames
// (bitrate index 0, whose length no header gives) are refused.
std::optional<AudioFrameHeader> ReadADTSFrameHeader(const uint8_t* data, size_t size);
std::optional<AudioFrameHeader> ReadMPEGAudioFrameHeader(const uint8_t* data, size_t size);

// The size of the ID3v2 tag at `data` (header, body and footer), or nothing when the
// bytes are no ID3v2 tag header.
std::optional<uint64_t> ID3v2TagBytes(const uint8_t* data, size_t size);
constexpr size_t ID3V2_HEADER_BYTES = 10;

// Bytes at the end of a file of `fileSize` bytes that hold tags, not frames, given its
// last `tail` bytes (`tailSize` of them, at most the file): an ID3v1 tag ("TAG", 128
// bytes) and an APE tag before it or alone (footer "APETAGEX" with the tag's size, and its
// header when the flags announce one). Returns where the audio data ends.
uint64_t AudioDataEnd(const uint8_t* tail, size_t tailSize, uint64_t fileSize);
// How many of the last bytes AudioDataEnd needs to see.
constexpr size_t AUDIO_TAGS_TAIL_BYTES = 128 + 32;

// Walks the frames of a stream handed over in consecutive pieces.
//
// Walk is given the bytes from where the last call stopped: what it returns is how many
// of them it is done with; the caller hands the rest again at the front of the next
// piece. It keeps back at most MAX_CARRY bytes (a frame whose successor must be seen
// before it is taken), so a piece of more than MAX_CARRY bytes always moves the walk on.
class AudioFrameWalker {
public:
    static constexpr size_t MAX_CARRY = 8192 + 16;

    // Frames of one duration, as they were counted.
    struct FrameGroup {
        uint32_t samples = 0;
        uint32_t sampleRate = 0;
        uint64_t frames = 0;
    };

    explicit AudioFrameWalker(AudioFraming framing);

    // `atEnd`: these are the last bytes of the stream. `offset` of the walk's first byte
    // is the number of bytes consumed before.
    size_t Walk(const uint8_t* data, size_t size, bool atEnd);

    uint64_t Frames() const { return m_frames; }
    const std::vector<FrameGroup>& Groups() const { return m_groups; }
    // Stream offset (from the first byte walked) of the last frame counted; -1 before any.
    int64_t LastFrameOffset() const { return m_lastFrameOffset; }
    // Bytes that belonged to no frame (tags, damage skipped while resynchronising).
    uint64_t SkippedBytes() const { return m_skippedBytes; }

private:
    std::optional<AudioFrameHeader> ReadHeader(const uint8_t* data, size_t size) const;
    void Count(const AudioFrameHeader& header, size_t at);
    // Searching from `pos`: where a frame that continues the stream starts, `size` when
    // the piece holds none, or std::nullopt when the bytes from *keep on must be seen
    // again with more after them.
    std::optional<size_t> Resynchronise(const uint8_t* data, size_t size, size_t pos, bool atEnd,
                                        size_t& keep) const;

    AudioFraming m_framing;
    size_t m_headerBytes;
    bool m_locked = false;  // the next bytes are expected to be a header of the stream
    std::optional<uint32_t> m_streamFields;
    // Bytes of the current frame's body, or of the current tag, not yet passed.
    uint64_t m_pass = 0;
    bool m_passingTag = false;
    uint64_t m_consumed = 0;  // bytes of earlier pieces the walk is done with
    uint64_t m_frames = 0;
    uint64_t m_skippedBytes = 0;
    int64_t m_lastFrameOffset = -1;
    std::vector<FrameGroup> m_groups;
};

}  // namespace Quilex::Proc
