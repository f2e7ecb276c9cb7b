// The frame-header walk that measures raw ADTS and MPEG audio files: header fields at
// their boundaries, the tags at the end of a file, the frames of real encoders' streams
// handed over in pieces, and the durations a parser measures with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Proc/Parsers/ParserFF/AudioFrameWalk.h"
#include "parser/ParserSupport.h"

namespace {

using Quilex::Proc::AudioDataEnd;
using Quilex::Proc::AudioFrameWalker;
using Quilex::Proc::AudioFraming;
using Quilex::Proc::ID3v2TagBytes;
using Quilex::Proc::ReadADTSFrameHeader;
using Quilex::Proc::ReadMPEGAudioFrameHeader;
using Bytes = std::vector<uint8_t>;

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An ADTS header: MPEG-4, AAC LC, the given sampling_frequency_index, stereo, and the
// given aac_frame_length and number_of_raw_data_blocks_in_frame.
Bytes AdtsHeader(unsigned samplingIndex, unsigned frameLength, unsigned rawDataBlocks = 0,
                 bool withCrc = false) {
    return {0xFF,
            static_cast<uint8_t>(withCrc ? 0xF0 : 0xF1),
            static_cast<uint8_t>(0x40 | samplingIndex << 2),
            static_cast<uint8_t>(0x80 | (frameLength >> 11)),
            static_cast<uint8_t>(frameLength >> 3),
            static_cast<uint8_t>((frameLength & 7) << 5 | 0x1F),
            static_cast<uint8_t>(0xFC | rawDataBlocks)};
}

// A header and what reading it must give.
struct HeaderCase {
    const char* what;
    Bytes header;
    uint32_t frameBytes;  // 0: refused
    uint32_t samples;
    uint32_t sampleRate;
};

template <size_t N, typename Reader>
void ExpectHeaders(const HeaderCase (&cases)[N], Reader read) {
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto header = read(c.header.data(), c.header.size());
        ASSERT_EQ(header.has_value(), c.frameBytes != 0);
        if (header) {
            EXPECT_EQ(header->frameBytes, c.frameBytes);
            EXPECT_EQ(header->samples, c.samples);
            EXPECT_EQ(header->sampleRate, c.sampleRate);
        }
    }
}

TEST(AudioFrameHeaders, AdtsFieldsAtTheirBoundaries) {
    const HeaderCase cases[] = {
        {"44.1 kHz, 371 bytes", AdtsHeader(4, 371), 371, 1024, 44100},
        {"four raw data blocks", AdtsHeader(3, 1500, 3), 1500, 4096, 48000},
        {"index 12 (7350 Hz) is the last rate", AdtsHeader(12, 100), 100, 1024, 7350},
        {"index 13 is reserved", AdtsHeader(13, 100), 0, 0, 0},
        {"the largest frame length", AdtsHeader(4, 8191), 8191, 1024, 44100},
        {"a frame of its header alone", AdtsHeader(4, 7), 7, 1024, 44100},
        {"shorter than its header", AdtsHeader(4, 6), 0, 0, 0},
        {"with CRC: shorter than header and CRC", AdtsHeader(4, 8, 0, true), 0, 0, 0},
        {"with CRC: header and CRC", AdtsHeader(4, 9, 0, true), 9, 1024, 44100},
        {"no syncword", {0xFF, 0xE1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, 0, 0, 0},
        {"six bytes", {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F}, 0, 0, 0},
    };
    ExpectHeaders(cases, ReadADTSFrameHeader);
}

TEST(AudioFrameHeaders, MpegAudioFieldsAtTheirBoundaries) {
    const HeaderCase cases[] = {
        {"MPEG-1 layer III 128 kb/s 44.1 kHz", {0xFF, 0xFB, 0x90, 0x44}, 417, 1152, 44100},
        {"the same with its padding slot", {0xFF, 0xFB, 0x92, 0x44}, 418, 1152, 44100},
        {"MPEG-1 layer III 320 kb/s 48 kHz", {0xFF, 0xFB, 0xE4, 0x44}, 960, 1152, 48000},
        {"MPEG-1 layer II 384 kb/s 32 kHz", {0xFF, 0xFD, 0xE8, 0x44}, 1728, 1152, 32000},
        {"MPEG-1 layer I 448 kb/s 32 kHz, padded", {0xFF, 0xFF, 0xEA, 0x44}, 676, 384, 32000},
        {"MPEG-2 layer III 64 kb/s 22.05 kHz", {0xFF, 0xF3, 0x80, 0x44}, 208, 576, 22050},
        {"MPEG-2 layer II 160 kb/s 16 kHz", {0xFF, 0xF5, 0xE8, 0x44}, 1440, 1152, 16000},
        {"MPEG-2.5 layer III 8 kb/s 8 kHz", {0xFF, 0xE3, 0x18, 0x44}, 72, 576, 8000},
        {"free format", {0xFF, 0xFB, 0x00, 0x44}, 0, 0, 0},
        {"bitrate index 15", {0xFF, 0xFB, 0xF0, 0x44}, 0, 0, 0},
        {"reserved sampling frequency", {0xFF, 0xFB, 0x9C, 0x44}, 0, 0, 0},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x44}, 0, 0, 0},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x44}, 0, 0, 0},
        {"three bytes", {0xFF, 0xFB, 0x90}, 0, 0, 0},
    };
    ExpectHeaders(cases, ReadMPEGAudioFrameHeader);
}

TEST(AudioFrameHeaders, TagsAtTheEndAreCutOff) {
    const Bytes audio(400, 0x55);
    Bytes id3v1(128, 0);
    id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G';
    // An APE header or footer for a tag of `items` item bytes; both carry the flag that
    // says whether the tag has a header.
    const auto apeFrame = [](uint32_t items, bool hasHeader) {
        Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
        const uint32_t size = items + 32;
        const uint32_t flags = hasHeader ? 0x80000000u : 0;
        for (uint32_t v : {size, 1u, flags}) {
            for (int i = 0; i < 4; ++i) {
                b.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        }
        b.resize(32, 0);
        return b;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    const Bytes items(50, 0xFF);
    struct Case {
        const char* what;
        Bytes file;
        uint64_t end;
    };
    const Case cases[] = {
        {"no tags", audio, 400},
        {"ID3v1", join({audio, id3v1}), 400},
        {"APE with header, then ID3v1",
         join({audio, apeFrame(50, true), items, apeFrame(50, true), id3v1}), 400},
        {"APE without header", join({audio, items, apeFrame(50, false)}), 400},
        {"APE footer claiming more than the file", join({audio, apeFrame(5000, false)}), 432},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t tail = std::min(c.file.size(), Quilex::Proc::AUDIO_TAGS_TAIL_BYTES);
        EXPECT_EQ(AudioDataEnd(c.file.data() + c.file.size() - tail, tail, c.file.size()), c.end);
    }
    const Bytes id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0x7F};
    EXPECT_EQ(ID3v2TagBytes(id3v2.data(), id3v2.size()), 10u + 255u);
    const Bytes notSyncsafe = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0x80};
    EXPECT_FALSE(ID3v2TagBytes(notSyncsafe.data(), notSyncsafe.size()));
}

// Walks `bytes` from `start` handed over in pieces of `piece` bytes, as a reader with a
// buffer of that size would: what the walk leaves is handed again in front of the next.
AudioFrameWalker WalkInPieces(AudioFraming framing, const Bytes& bytes, size_t start,
                              size_t piece) {
    AudioFrameWalker walker(framing);
    Bytes held;
    for (size_t next = start; next < bytes.size() || !held.empty();) {
        const size_t take = std::min(piece, bytes.size() - next);
        held.insert(held.end(), bytes.begin() + next, bytes.begin() + next + take);
        next += take;
        const bool atEnd = next == bytes.size();
        const size_t used = walker.Walk(held.data(), held.size(), atEnd);
        held.erase(held.begin(), held.begin() + used);
        if (atEnd) {
            EXPECT_TRUE(held.empty()) << "the last piece is walked whole";
            break;
        }
    }
    return walker;
}

// Where libavformat delivers the first audio packet of a file.
int64_t FirstPacketPosition(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return -1;
    }
    Quilex::FF::InputContextPtr ctx(raw);
    Quilex::FF::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        if (ctx->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            return packet->pos;
        }
        av_packet_unref(packet.get());
    }
    return -1;
}

TEST(AudioFrameWalker, FindsTheFramesTheDemuxerDelivers) {
    struct Case {
        const char* name;
        AudioFraming framing;
    };
    const Case cases[] = {
        {"fw_clean.aac", AudioFraming::ADTS},
        {"fw_cut.aac", AudioFraming::ADTS},
        {"fw_vbr.mp3", AudioFraming::MPEGAudio},
        {"fw_cut.mp3", AudioFraming::MPEGAudio},
        {"fw_vbr_mpeg2.mp3", AudioFraming::MPEGAudio},
        {"fw_vbr_mpeg25.mp3", AudioFraming::MPEGAudio},
        {"fw_layer2.mp2", AudioFraming::MPEGAudio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::GeneratedMedia(c.name);
        const Bytes bytes = FileBytes(path);
        const int64_t start = FirstPacketPosition(path);
        ASSERT_GE(start, 0);
        const size_t packets = test::PlainReadTotals(path)[0].packets;
        // Pieces just large enough to move on, of an odd size, and the whole file.
        for (size_t piece : {AudioFrameWalker::MAX_CARRY + 1, size_t{100003}, bytes.size()}) {
            SCOPED_TRACE(piece);
            const AudioFrameWalker walker = WalkInPieces(c.framing, bytes, start, piece);
            EXPECT_EQ(walker.Frames(), packets);
            EXPECT_EQ(walker.SkippedBytes(), 0u);
        }
    }
}

TEST(AudioFrameWalker, ResynchronisesOnlyOnAFrameFollowedByAnother) {
    // A frame header in the junk whose frame is not followed by another is no frame; the
    // real frame after the junk is.
    const auto frame = [](size_t length) {
        Bytes f = AdtsHeader(4, static_cast<unsigned>(length));
        f.resize(length, 0x11);
        return f;
    };
    Bytes stream;
    for (const Bytes& part : {frame(100), frame(100), Bytes(40, 0x55), AdtsHeader(4, 60),
                              Bytes(30, 0x55), frame(100), frame(100)}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    const AudioFrameWalker walker = WalkInPieces(AudioFraming::ADTS, stream, 0, stream.size());
    EXPECT_EQ(walker.Frames(), 4u);
    EXPECT_EQ(walker.SkippedBytes(), 40u + 7u + 30u);
    EXPECT_EQ(walker.LastFrameOffset(), static_cast<int64_t>(stream.size() - 100));
}

// The measured duration of a raw audio file is where the packets delivered end.
TEST(ParserDurations, MeasuredRawAudioLastsAsLongAsItsPackets) {
    for (const char* name :
         {"fw_clean.aac", "fw_cut.aac", "fw_id3mid.aac", "fw_vbr.mp3", "fw_cut.mp3",
          "fw_vbr_mpeg2.mp3", "fw_vbr_mpeg25.mp3", "cover_id3.aac", "hostile_long.aac"}) {
        SCOPED_TRACE(name);
        const auto parser = test::OpenParser(test::GeneratedMedia(name));
        const std::vector<test::PacketRecord> packets = test::ReadPackets(*parser);
        // Each delivered time is rounded to the microsecond on its own.
        EXPECT_NEAR(parser->GetDuration(), test::PresentationEnd(packets), 2);
    }
}

// Tags and damage take bytes, not time: the file lasts as long as its frames.
TEST(ParserDurations, TagsAndDamageAddNoTime) {
    const struct {
        const char* damaged;
        const char* clean;
    } cases[] = {
        {"fw_junk.aac", "fw_clean.aac"},   {"fw_tags.aac", "fw_clean.aac"},
        {"fw_id3mid.aac", "fw_clean.aac"}, {"fw_junk.mp3", "fw_vbr.mp3"},
        {"fw_tags.mp3", "fw_vbr.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        EXPECT_EQ(test::OpenParser(test::GeneratedMedia(c.damaged))->GetDuration(),
                  test::OpenParser(test::GeneratedMedia(c.clean))->GetDuration());
    }
}

}  // namespace
