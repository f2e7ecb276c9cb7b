// What the library asks of FFmpeg in the same words on every release it builds against:
// stream side data, a codec's sample formats, a decoded frame's duration.
#include <gtest/gtest.h>

#include <algorithm>

#include "Host/FFmpeg/Compat.h"
#include "Host/FFmpeg/Owners.h"
#include "support/TestMedia.h"

using namespace Quilex;

namespace {

// Opens generated media files and checks three FFmpeg queries against them: side data lookup, a
// codec's sample format list and a decoded frame's duration. The media tests go through OpenMedia,
// which hands back an owning pointer, or null after recording a failure, so each caller asserts on
// it before touching streams. ASSERT macros need a void function, which is why the helper itself
// uses the non-fatal forms.
FF::InputContextPtr OpenMedia(const std::string& name) {
    AVFormatContext* ctx = nullptr;
    const std::string path = test::GeneratedMedia(name);
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return nullptr;
    }
    FF::InputContextPtr owned(ctx);
    EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    return owned;
}

}  // namespace

TEST(FFmpegCompat, StreamSideDataHoldsTheDisplayMatrix) {
    const auto rotated = OpenMedia("describe_rotated.mp4");
    ASSERT_TRUE(rotated);
    const AVPacketSideData* matrix =
        FF::FindStreamSideData(*rotated->streams[0], AV_PKT_DATA_DISPLAYMATRIX);
    ASSERT_NE(matrix, nullptr);
    // The matrix is 3x3 of int32_t, 36 bytes; a shorter block would make the rotation read run
    // past its end.
    ASSERT_GE(matrix->size, 9 * sizeof(int32_t));
    // FFmpeg gives the angle counterclockwise, so -90 means a quarter turn clockwise.
    EXPECT_EQ(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix->data)), -90.0);

    const auto plain = OpenMedia("describe_h264_high.mp4");
    ASSERT_TRUE(plain);
    EXPECT_EQ(FF::FindStreamSideData(*plain->streams[0], AV_PKT_DATA_DISPLAYMATRIX), nullptr);
}

TEST(FFmpegCompat, CodecSampleFormatsListWhatTheCodecTakes) {
    const AVCodec* mp2 = avcodec_find_decoder(AV_CODEC_ID_MP2);
    ASSERT_NE(mp2, nullptr);
    const auto formats = FF::CodecSampleFormats(*mp2);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0], AV_SAMPLE_FMT_S16P);
    EXPECT_EQ(formats[1], AV_SAMPLE_FMT_S16);

    // A video codec works in no sample format.
    const AVCodec* video = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(FF::CodecSampleFormats(*video).empty());
}

TEST(FFmpegCompat, DecodedFrameLastsAsLongAsItsPacket) {
    const auto input = OpenMedia("describe_h264_high.mp4");
    ASSERT_TRUE(input);
    const AVStream* st = input->streams[0];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    ASSERT_NE(decoder, nullptr);
    FF::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    ASSERT_GE(avcodec_parameters_to_context(codec.get(), st->codecpar), 0);
    // Tells the decoder the unit of the packets' timestamps and durations; it is set before any
    // packet is sent.
    codec->pkt_timebase = st->time_base;
    ASSERT_GE(avcodec_open2(codec.get(), decoder, nullptr), 0);

    FF::PacketPtr packet(av_packet_alloc());
    FF::FramePtr frame(av_frame_alloc());
    int64_t packetDuration = 0;
    bool decoded = false;
    while (!decoded && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == 0) {
            packetDuration = packet->duration;
            ASSERT_GE(avcodec_send_packet(codec.get(), packet.get()), 0);
            // A negative result is usually EAGAIN, the decoder wanting more input, so the loop
            // reads on.
            decoded = avcodec_receive_frame(codec.get(), frame.get()) >= 0;
        }
        av_packet_unref(packet.get());
    }
    if (!decoded) {
        // A null packet starts draining, which releases a frame the decoder still holds back at
        // end of file.
        ASSERT_GE(avcodec_send_packet(codec.get(), nullptr), 0);
        decoded = avcodec_receive_frame(codec.get(), frame.get()) >= 0;
    }
    ASSERT_TRUE(decoded);
    // Zero means an unknown duration, and two unknowns would compare equal below.
    ASSERT_GT(packetDuration, 0);
    // With decoder delay the last packet sent may not be this frame's own, so the comparison
    // relies on evenly timed packets.
    EXPECT_EQ(FF::FrameDuration(*frame), packetDuration);
}
