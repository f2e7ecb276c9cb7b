// FFmpeg helpers: custom-I/O callbacks over a host input, packet ownership, time and
// format conversion, stream facts.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"
#include "support/TestMedia.h"

using namespace Quilex;

namespace {

// The uint8_t counter wraps after 255, so byte i holds i modulo 256. The buffers read back in the
// callback tests have at most 100 bytes, so there a byte's value is its offset, and one byte read
// is enough to prove where the input stood.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

// An input that fails: after `goodBytes` bytes reads throw, and so do seeks and size
// queries once it has failed (or from the start when `goodBytes` is 0).
class FailingInput : public RefCounted<Core::IDataInput> {
public:
    // The bytes passed in set the reported size, while goodBytes only limits reading, so an input
    // can announce its full length and still fail part-way through. With throwStd false the
    // failure is thrown as a plain int.
    FailingInput(std::vector<uint8_t> bytes, size_t goodBytes, bool throwStd = true)
        : m_bytes(std::move(bytes)), m_goodBytes(goodBytes), m_throwStd(throwStd) {}

    // The limit is tested against the size asked for, before anything is copied. A read that
    // crosses goodBytes therefore throws as a whole, gives no partial data and leaves m_position
    // where it was. With goodBytes 0, any non-empty read throws.
    size_t Read(void* buffer, size_t size) override {
        if (m_position + size > m_goodBytes) {
            Fail();
        }
        // The subtraction cannot wrap below zero: SetPosition clamps to the data size, and this
        // method never advances beyond what is left. At the end of the data n is 0.
        const size_t n = std::min(size, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }
    // This throws only when goodBytes is 0. With any other limit a seek succeeds, even to a place
    // beyond goodBytes, and it is the next read there that fails. A target past the end is clamped
    // and not refused.
    bool SetPosition(uint64_t position) override {
        if (m_goodBytes == 0) {
            Fail();
        }
        m_position = static_cast<size_t>(std::min<uint64_t>(position, m_bytes.size()));
        return true;
    }
    uint64_t GetPosition() const override { return m_position; }
    // As with SetPosition, only a limit of 0 makes this throw. Otherwise the full size is
    // reported, including the part that cannot be read.
    int64_t GetSize() const override {
        if (m_goodBytes == 0) {
            Fail();
        }
        return static_cast<int64_t>(m_bytes.size());
    }
    ioPath GetPath() const override { return {}; }

private:
    // It is const because GetSize, a const method, has to be able to fail too. The two kinds of
    // exception check different handlers: a callback that caught only std::exception would let the
    // int through.
    [[noreturn]] void Fail() const {
        if (m_throwStd) {
            Core::Raise(Core::IOException(), "Device gone");
        }
        throw 42;  // not even a std::exception
    }

    std::vector<uint8_t> m_bytes;
    size_t m_goodBytes;
    bool m_throwStd;
    size_t m_position = 0;
};

// An input context whose buffer and context are freed on every path.
FF::IOContextPtr MakeIOContext(Core::IDataInput* input) {
    constexpr int BUFFER_BYTES = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(BUFFER_BYTES));
    if (!buffer) {
        return nullptr;
    }
    // The zero marks the context as read-only, which is why no write callback is given. The input
    // travels as a raw pointer that every callback gets back, and no reference is taken here, so
    // the caller must keep the input alive longer than the returned context.
    AVIOContext* io = avio_alloc_context(buffer, BUFFER_BYTES, 0, input, FFReadCallback, nullptr,
                                         FFSeekRCallback);
    // When the allocation fails the buffer has not changed hands and must be freed here. After
    // success it belongs to the context, and libavformat may replace it with another one, so the
    // local pointer must not be used again.
    if (!io) {
        av_free(buffer);
    }
    return FF::IOContextPtr(io);
}

// Opens through custom I/O; null (with the error in *result) when libavformat refuses.
FF::InputContextPtr OpenThrough(AVIOContext* io, int* result) {
    // The caller keeps ownership of io and must destroy it after the returned context, which goes
    // on reading through it.
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        *result = AVERROR(ENOMEM);
        return nullptr;
    }
    // Setting pb before the open makes libavformat use this I/O and leave it open when the format
    // context is closed. As no URL is passed, the container has to be recognised from its bytes
    // alone.
    ctx->pb = io;
    *result = avformat_open_input(&ctx, nullptr, nullptr, nullptr);  // frees ctx on failure
    if (*result < 0) {
        return nullptr;
    }
    return FF::InputContextPtr(ctx);
}

// Two reads count as equal when packet count and total payload size agree. Packet contents and
// timestamps are not compared.
struct PacketSummary {
    int count = 0;
    int64_t bytes = 0;
    bool operator==(const PacketSummary&) const = default;
};

// Reading starts at the context's current position, so after a seek only the remainder is counted.
// One packet is reused for the whole loop. Any negative result ends it, so a read error looks like
// the end of the file and shows up only as a smaller summary.
PacketSummary ReadAll(AVFormatContext* ctx) {
    PacketSummary summary;
    FF::PacketPtr pkt(av_packet_alloc());
    while (ReadNextPacket(ctx, pkt.get()) >= 0) {
        ++summary.count;
        summary.bytes += pkt->size;
    }
    return summary;
}

}  // namespace

TEST(FFReadCallback, ReadsCountsAndEndsWithEof) {
    const std::vector<uint8_t> bytes = Counting(10);
    SP<Core::IDataInput> input = Core::DataInputMemory::Create(bytes.data(), bytes.size());
    uint8_t buffer[8] = {};

    // The first read takes values 0 to 5, which leaves 6 to 9 for the next one. That call asks for
    // 8 bytes and gets 4, with 6 in buffer[0] and 9 in buffer[3].
    EXPECT_EQ(FFReadCallback(input.get(), buffer, 6), 6);
    EXPECT_EQ(buffer[5], 5);
    EXPECT_EQ(FFReadCallback(input.get(), buffer, 8), 4);  // short read at the end
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[3], 9);
    // The end must be reported as AVERROR_EOF and not as a count of 0, which libavformat does not
    // accept as an end marker. Asking twice checks that the answer stays the same.
    EXPECT_EQ(FFReadCallback(input.get(), buffer, 8), AVERROR_EOF);
    EXPECT_EQ(FFReadCallback(input.get(), buffer, 8), AVERROR_EOF);
    // A missing input and a negative size must both give an error code. Converted to size_t, -1
    // would turn into an enormous request.
    EXPECT_LT(FFReadCallback(nullptr, buffer, 8), 0);
    EXPECT_LT(FFReadCallback(input.get(), buffer, -1), 0);
}

TEST(FFSeekRCallback, AnswersPositionsAndSize) {
    const std::vector<uint8_t> bytes = Counting(100);
    SP<Core::IDataInput> input = Core::DataInputMemory::Create(bytes.data(), bytes.size());
    constexpr int64_t LARGEST = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        int64_t offset;
        int whence;
        int64_t expected;  // -1: any negative error, position unchanged
    };
    // The order of the rows matters, because they all run on one input and relative offsets start
    // where the previous row ended: 10, then +5 gives 15, then -15 gives 0. "To the end" leaves
    // the position at 100, so -101 aims at -1, and adding the largest int64 to 100 would overflow.
    const Case cases[] = {
        {"absolute", 10, SEEK_SET, 10},
        {"relative", 5, SEEK_CUR, 15},
        {"backwards", -15, SEEK_CUR, 0},
        {"from the end", -4, SEEK_END, 96},
        {"forced", 20, SEEK_SET | AVSEEK_FORCE, 20},
        {"size", 0, AVSEEK_SIZE, 100},
        {"size keeps the position", 12345, AVSEEK_SIZE | AVSEEK_FORCE, 100},
        {"to the end", 100, SEEK_SET, 100},
        {"past the end", 101, SEEK_SET, -1},
        {"before the start", -1, SEEK_SET, -1},
        {"before the start, relative", -101, SEEK_CUR, -1},
        {"overflow", LARGEST, SEEK_CUR, -1},
        {"unknown whence", 0, 7, -1},
    };
    for (const Case& c : cases) {
        // The position is taken before the call because a refused seek must not move the input.
        // The later rows depend on this as well.
        const uint64_t before = input->GetPosition();
        const int64_t result = FFSeekRCallback(input.get(), c.offset, c.whence);
        if (c.expected < 0) {
            EXPECT_LT(result, 0) << c.what;
            EXPECT_EQ(input->GetPosition(), before) << c.what;
        } else {
            EXPECT_EQ(result, c.expected) << c.what;
        }
    }
    uint8_t byte = 0;
    // Since byte 42 of the counting data is 42, the value read confirms that the seek moved the
    // input and did not merely return the right number.
    ASSERT_EQ(FFSeekRCallback(input.get(), 42, SEEK_SET), 42);
    ASSERT_EQ(FFReadCallback(input.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 42);
}

TEST(FFCallbacks, AFailingInputGivesAnErrorNotAnException) {
    uint8_t buffer[16];
    for (bool throwStd : {true, false}) {
        SCOPED_TRACE(throwStd ? "IOException" : "non-standard exception");
        // A limit of 0 makes reads, seeks and size queries fail from the first call, so each
        // callback path below meets an exception.
        SP<Core::IDataInput> input = MakeRef<FailingInput>(Counting(64), 0, throwStd);
        Core::IDataInput* raw = input.get();
        // The callbacks are called from libavformat's C code, which an exception must not unwind
        // through, so both kinds have to become AVERROR_EXTERNAL. The calls cover a read, a size
        // query, an absolute seek and a seek that needs the size to find its target.
        EXPECT_NO_THROW({
            EXPECT_EQ(FFReadCallback(raw, buffer, sizeof buffer), AVERROR_EXTERNAL);
            EXPECT_EQ(FFSeekRCallback(raw, 0, AVSEEK_SIZE), AVERROR_EXTERNAL);
            EXPECT_EQ(FFSeekRCallback(raw, 10, SEEK_SET), AVERROR_EXTERNAL);
            EXPECT_EQ(FFSeekRCallback(raw, -1, SEEK_END), AVERROR_EXTERNAL);
        });
    }
}

TEST(FFCallbacks, OpenAFileThroughCustomIOAsByPath) {
    const std::string path = test::GeneratedMedia("hostimpl_moov_at_end.mp4");
    ASSERT_FALSE(path.empty());
    const std::vector<unsigned char> bytes = test::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());

    // The same file opened by path supplies the expected values, so no exact packet count or
    // duration has to be written into the test.
    AVFormatContext* byPathRaw = nullptr;
    ASSERT_EQ(avformat_open_input(&byPathRaw, path.c_str(), nullptr, nullptr), 0);
    FF::InputContextPtr byPath(byPathRaw);
    ASSERT_GE(avformat_find_stream_info(byPath.get(), nullptr), 0);
    const PacketSummary expected = ReadAll(byPath.get());
    // Without a lower limit, two reads that both returned next to nothing would compare as equal.
    ASSERT_GT(expected.count, 20);

    SP<Core::IDataInput> input = Core::DataInputMemory::Create(bytes.data(), bytes.size());
    // The order of these locals is significant. They are destroyed in reverse, so ctx closes
    // first, then io, and the input its callbacks point to goes last.
    FF::IOContextPtr io = MakeIOContext(input.get());
    ASSERT_TRUE(io);
    int result = 0;
    FF::InputContextPtr ctx = OpenThrough(io.get(), &result);
    ASSERT_TRUE(ctx) << GetErrorDescriptionFFMPEG(result);
    ASSERT_GE(avformat_find_stream_info(ctx.get(), nullptr), 0);
    // The open by path could also use the file extension as a hint, while the custom one had only
    // the bytes. Equal names show that both settled on the same demuxer.
    EXPECT_STREQ(ctx->iformat->name, byPath->iformat->name);
    ASSERT_EQ(ctx->nb_streams, 2u);
    // avio_size asks through the seek callback with AVSEEK_SIZE, so this checks the size answer
    // from end to end.
    EXPECT_EQ(avio_size(ctx->pb), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(ctx->duration, byPath->duration);

    EXPECT_EQ(ReadAll(ctx.get()), expected);
    // Seeking back (the demuxer repositions the input) reads what the file read gives.
    ASSERT_GE(av_seek_frame(ctx.get(), -1, 500000, AVSEEK_FLAG_BACKWARD), 0);
    // Stream index -1 means the time is in microseconds, so the target is 0.5 s. The backward flag
    // picks a point at or before it. Both contexts get the same seek, since both were read to the
    // end above.
    ASSERT_GE(av_seek_frame(byPath.get(), -1, 500000, AVSEEK_FLAG_BACKWARD), 0);
    const PacketSummary afterSeek = ReadAll(byPath.get());
    // More than zero shows that the seek left the end of the file, and fewer than the full count
    // shows that it did not simply restart from the beginning.
    EXPECT_GT(afterSeek.count, 0);
    EXPECT_LT(afterSeek.count, expected.count);
    EXPECT_EQ(ReadAll(ctx.get()), afterSeek);
}

TEST(FFCallbacks, AnInputFailingWhileOpeningMakesTheOpenFail) {
    const std::string path = test::GeneratedMedia("hostimpl_moov_at_end.mp4");
    ASSERT_FALSE(path.empty());
    std::vector<unsigned char> file = test::ReadFileBytes(path);
    // The index (moov) sits at the end: the open fails once reading passes the middle.
    SP<Core::IDataInput> input =
        MakeRef<FailingInput>(std::vector<uint8_t>(file.begin(), file.end()), file.size() / 2);
    FF::IOContextPtr io = MakeIOContext(input.get());
    ASSERT_TRUE(io);
    int result = 0;
    FF::InputContextPtr ctx;
    // With a limit other than 0, seeks and size queries on this input still work, so the exception
    // can only come from a read. It has to surface as a negative result from the open and a null
    // context, while io stays valid and is freed by its owner.
    EXPECT_NO_THROW(ctx = OpenThrough(io.get(), &result));
    EXPECT_FALSE(ctx);
    EXPECT_LT(result, 0);
}

TEST(Packets, CopySharesThePayloadAndKeepsProperties) {
    AVPacket* original = CreatePacket(64);
    ASSERT_TRUE(original);
    std::memset(original->data, 0xAB, 64);
    original->pts = 1000;
    original->dts = 900;
    original->duration = 40;
    original->stream_index = 3;
    original->flags = AV_PKT_FLAG_KEY;
    uint8_t* side = av_packet_new_side_data(original, AV_PKT_DATA_SKIP_SAMPLES, 10);
    ASSERT_TRUE(side);
    side[0] = 7;

    AVPacket* copy = CopyPacket(original);
    ASSERT_TRUE(copy);
    // Each packet has its own AVBufferRef, so it is the underlying buffer that is compared and not
    // the buf pointers. A count of 2 means one reference for each packet and no hidden third one.
    EXPECT_EQ(copy->data, original->data);
    EXPECT_EQ(copy->buf->buffer, original->buf->buffer);
    EXPECT_EQ(av_buffer_get_ref_count(copy->buf), 2);
    EXPECT_EQ(copy->size, 64);
    EXPECT_EQ(copy->pts, 1000);
    EXPECT_EQ(copy->dts, 900);
    EXPECT_EQ(copy->duration, 40);
    EXPECT_EQ(copy->stream_index, 3);
    EXPECT_EQ(copy->flags, AV_PKT_FLAG_KEY);
    size_t sideSize = 0;
    const uint8_t* copiedSide = av_packet_get_side_data(copy, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
    ASSERT_TRUE(copiedSide);
    EXPECT_EQ(sideSize, 10u);
    EXPECT_EQ(copiedSide[0], 7);

    // Release takes the address of the pointer so that it can null it. Only the original's
    // reference goes away, taking the count from 2 to 1, and the payload lives on for the copy.
    ReleasePacket(&original);
    EXPECT_EQ(original, nullptr);
    EXPECT_EQ(av_buffer_get_ref_count(copy->buf), 1);
    EXPECT_EQ(copy->data[63], 0xAB);  // still alive: the copy holds its own reference
    ReleasePacket(&copy);
    ReleasePacket(&copy);  // releasing null is harmless
    ReleasePacket(nullptr);
    EXPECT_EQ(CopyPacket(nullptr), nullptr);
}

TEST(Packets, CreateGivesZeroedPaddedPayloads) {
    // A size of 0 is a valid request and gives a packet without payload, unlike the null returned
    // below for sizes that are refused.
    AVPacket* empty = CreatePacket(0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->data, nullptr);
    ReleasePacket(&empty);

    AVPacket* pkt = CreatePacket(33);
    ASSERT_TRUE(pkt);
    EXPECT_EQ(pkt->size, 33);
    // The loop runs beyond the 33 payload bytes on purpose. FFmpeg's bitstream readers may read
    // past the end of the data, so the padding has to exist and be zero.
    for (int i = 0; i < 33 + AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        ASSERT_EQ(pkt->data[i], 0) << i;
    }
    ReleasePacket(&pkt);

    // The largest int leaves no room for the padding, as adding it would overflow. Such a size has
    // to be refused like a negative one.
    EXPECT_EQ(CreatePacket(-1), nullptr);
    EXPECT_EQ(CreatePacket(std::numeric_limits<int>::max()), nullptr);
}

TEST(Time, StreamAndGlobalTimesConvert) {
    struct Case {
        int64_t ts;
        AVRational tb;
        avTime global;
    };
    // The values are chosen to convert without rounding, so that the way back gives the same
    // timestamp: 11025 / 44100 is 0.25 s, and -3003 * 1001 / 30000 is -100.2001 s, or -100200100
    // microseconds.
    for (const Case c : {Case{11025, {1, 44100}, 250000}, Case{90000, {1, 90000}, 1000000},
                         Case{-3003, {1001, 30000}, -100200100}, Case{1, {1, 1}, 1000000}}) {
        EXPECT_EQ(stream_to_global(c.ts, c.tb), c.global) << c.ts;
        EXPECT_EQ(global_to_stream(c.global, c.tb), c.ts) << c.ts;
    }
    // "No timestamp" is a marker and not a time, so it must pass through unscaled in both
    // directions, even when the time base is unusable.
    for (AVRational tb : {AVRational{1, 90000}, AVRational{0, 1}, AVRational{1, 0}}) {
        EXPECT_EQ(stream_to_global(AV_NOPTS_VALUE, tb), AV_NOPTS_VALUE);
        EXPECT_EQ(global_to_stream(AV_NOPTS_VALUE, tb), AV_NOPTS_VALUE);
    }
    // A broken time base gives "unknown", not a division by zero.
    EXPECT_EQ(stream_to_global(100, {1, 0}), AV_NOPTS_VALUE);
    // A zero numerator would not crash but would turn every timestamp into 0, which looks like a
    // real time. It is reported as unknown instead.
    EXPECT_EQ(stream_to_global(100, {0, 1}), AV_NOPTS_VALUE);
}

TEST(Subtitles, TextCodecsAreToldFromBitmapOnes) {
    struct Case {
        AVCodecID id;
        bool text;
    };
    // False means "not a text subtitle" and does not imply a bitmap one: the last two rows, a
    // video codec and no codec at all, must give false as well.
    const Case cases[] = {
        {AV_CODEC_ID_SUBRIP, true},
        {AV_CODEC_ID_ASS, true},
        {AV_CODEC_ID_SSA, true},
        {AV_CODEC_ID_WEBVTT, true},
        {AV_CODEC_ID_MOV_TEXT, true},
        {AV_CODEC_ID_SAMI, true},
        {AV_CODEC_ID_MICRODVD, true},
        {AV_CODEC_ID_TEXT, true},
        {AV_CODEC_ID_SUBVIEWER, true},
        {AV_CODEC_ID_MPL2, true},
        {AV_CODEC_ID_DVD_SUBTITLE, false},
        {AV_CODEC_ID_DVB_SUBTITLE, false},
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, false},
        {AV_CODEC_ID_XSUB, false},
        {AV_CODEC_ID_DVB_TELETEXT, false},
        {AV_CODEC_ID_H264, false},
        {AV_CODEC_ID_NONE, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTextSubtitle(c.id), c.text) << avcodec_get_name(c.id);
    }
}

TEST(Text, StristrFindsIgnoringCase) {
    const char* haystack = "C:/Movies/VTS_01_1.VOB";
    struct Case {
        const char* needle;
        long offset;  // -1: not found
    };
    // The result points into the haystack, so subtracting gives the offset. An empty needle
    // matches at 0, as with strstr. "VOBX" matches up to the last character of the haystack and
    // then meets its end, which must count as not found.
    for (const Case c : {Case{".vob", 18}, Case{"movies", 3}, Case{"c:", 0}, Case{"", 0},
                         Case{".vro", -1}, Case{"VOBX", -1}}) {
        const char* found = stristr(haystack, c.needle);
        EXPECT_EQ(found ? found - haystack : -1, c.offset) << c.needle;
    }
    // At offset 0 the first two letters match and the third does not. The search has to resume at
    // offset 1, not after the letters already matched, or it would miss the hit.
    const char* overlap = "aaab";
    EXPECT_EQ(stristr(overlap, "AAB"), overlap + 1);  // a partial match is retried
    EXPECT_EQ(stristr(nullptr, "a"), nullptr);
    EXPECT_EQ(stristr("a", nullptr), nullptr);
    EXPECT_EQ(stristr("", "a"), nullptr);
}

TEST(Text, NamesAndErrorTexts) {
    EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_H264), "h264");
    EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_AAC), "aac");
    EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_NONE), "none");
    EXPECT_EQ(GetErrorDescriptionFFMPEG(AVERROR_EOF), "End of file");
    // This code is not one FFmpeg defines, so the text has to carry the number for the error to be
    // identifiable.
    EXPECT_NE(GetErrorDescriptionFFMPEG(-123456).find("123456"), std::string::npos);

    FF::PacketPtr pkt(CreatePacket(5));
    pkt->stream_index = 1;
    pkt->pts = AV_NOPTS_VALUE;
    pkt->dts = 42;
    pkt->flags = AV_PKT_FLAG_KEY;
    const std::string line = PacketToString(pkt.get());
    // The parts are looked up one by one, so their order and the text between them are free to
    // change. A missing timestamp must print as "nopts" and not as the large negative number
    // behind it.
    for (const char* part : {"stream=1", "pts=nopts", "dts=42", "size=5", "flags=K"}) {
        EXPECT_NE(line.find(part), std::string::npos) << line;
    }
    EXPECT_FALSE(PacketToString(nullptr).empty());
}

TEST(Converters, PixelFormatsRoundTrip) {
    // Every format FFmpeg knows converts without loss or lands on OTHER.
    int known = 0;
    for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d;
         d = av_pix_fmt_desc_next(d)) {
        const AVPixelFormat ff = av_pix_fmt_desc_get_id(d);
        const PixFmt host = PixelFormatQuilexFromFFMPEGUnSafe(ff);
        // OTHER stands for a real format without a host counterpart, while UNKNOWN is kept for no
        // format at all. A format listed by FFmpeg must therefore never give UNKNOWN.
        EXPECT_NE(host, PixFmt::UNKNOWN) << d->name;
        if (host != PixFmt::OTHER) {
            ++known;
            EXPECT_EQ(PixelFormatFFMPEGFromQuilex(host), ff) << d->name;
        }
    }
    // The round trip above rules out two FFmpeg formats sharing one host value, so known counts
    // distinct host values. The comparison relies on the number of OTHER being the count of real
    // formats, so a new host format placed before it without a mapping makes this fail.
    EXPECT_EQ(known, static_cast<int>(PixFmt::OTHER));  // every host value has its match
    EXPECT_EQ(PixelFormatQuilexFromFFMPEGUnSafe(AV_PIX_FMT_NONE), PixFmt::UNKNOWN);
    EXPECT_EQ(PixelFormatQuilexFromFFMPEGUnSafe(AV_PIX_FMT_XYZ12LE), PixFmt::OTHER);
    EXPECT_EQ(PixelFormatFFMPEGFromQuilex(PixFmt::OTHER), AV_PIX_FMT_NONE);
    EXPECT_EQ(PixelFormatFFMPEGFromQuilex(PixFmt::UNKNOWN), AV_PIX_FMT_NONE);
    EXPECT_EQ(PixelFormatQuilexFromFFMPEGUnSafe(AV_PIX_FMT_YUV420P10LE), PixFmt::YUV420P10LE);
}

TEST(Converters, SampleFormatsRoundTrip) {
    for (int ff = 0; ff < AV_SAMPLE_FMT_NB; ++ff) {
        const Conf::SampleFormats host = SampleFormatQuilexFromFFMPEG(ff);
        EXPECT_NE(host, Conf::SampleFormats::UNKNOWN) << av_get_sample_fmt_name(AVSampleFormat(ff));
        EXPECT_EQ(SampleFormatFFMPEGFromQuilex(host), ff);
    }
    // These are the value for "no format", the first number after the last real format, and one
    // far outside. The converter takes a plain int, so it has to check the range itself.
    for (int ff : {-1, int{AV_SAMPLE_FMT_NB}, 1000}) {
        EXPECT_EQ(SampleFormatQuilexFromFFMPEG(ff), Conf::SampleFormats::UNKNOWN) << ff;
    }
    EXPECT_EQ(SampleFormatFFMPEGFromQuilex(Conf::SampleFormats::UNKNOWN), AV_SAMPLE_FMT_NONE);
}

TEST(Converters, ChannelLayoutsRoundTrip) {
    // The loop follows the layout table, so a new record is tested without any change here. Two
    // records with the same mask would fail, since a mask can lead back to only one layout.
    for (const Conf::LayoutRecord& record : Conf::LayoutRecord::All()) {
        EXPECT_EQ(ChannelLayoutFFMPEGFromQuilex(record.layout), record.ffmpegMask);
        EXPECT_EQ(ChannelLayoutQuilexFromFFMPEG(record.ffmpegMask), record.layout) << record.name;
    }
    EXPECT_EQ(ChannelLayoutQuilexFromFFMPEG(AV_CH_LAYOUT_STEREO), Conf::ChannelLayout::STEREO);
    // The downmix pair uses channel bits of its own, so it must not be folded into ordinary
    // stereo.
    EXPECT_EQ(ChannelLayoutQuilexFromFFMPEG(AV_CH_LAYOUT_STEREO_DOWNMIX),
              Conf::ChannelLayout::STEREO_DOWNMIX);
    // Both channels exist, but no record has this combination. The whole mask has to match, with
    // no fallback to a similar layout.
    EXPECT_EQ(ChannelLayoutQuilexFromFFMPEG(AV_CH_FRONT_LEFT | AV_CH_LOW_FREQUENCY),
              Conf::ChannelLayout::UNKNOWN);
    EXPECT_EQ(ChannelLayoutQuilexFromFFMPEG(0), Conf::ChannelLayout::UNKNOWN);
}

TEST(StreamFacts, AudioBitrateFromParametersOrSampleSize) {
    struct Case {
        const char* what;
        AVCodecID codec;
        int64_t bitRate;
        int sampleRate;
        int channels;
        int64_t expected;
    };
    // A declared rate wins even when it disagrees with the sample size, as the 999 row shows.
    // Otherwise the rate is sample rate * channels * bits per sample: 48000 * 2 * 16 = 1536000,
    // 48000 * 6 * 24 = 6912000, and 22050 * 1 * 4 = 88200 for IMA ADPCM. Where a factor is missing
    // or the codec has no fixed sample size, the result is 0.
    const Case cases[] = {
        {"declared", AV_CODEC_ID_AAC, 128000, 44100, 2, 128000},
        {"declared PCM", AV_CODEC_ID_PCM_S16LE, 999, 48000, 2, 999},
        {"PCM 16-bit stereo", AV_CODEC_ID_PCM_S16LE, 0, 48000, 2, 1536000},
        {"PCM 24-bit 5.1", AV_CODEC_ID_PCM_S24LE, 0, 48000, 6, 6912000},
        {"IMA ADPCM", AV_CODEC_ID_ADPCM_IMA_WAV, 0, 22050, 1, 88200},
        {"compressed, undeclared", AV_CODEC_ID_AAC, 0, 44100, 2, 0},
        {"PCM without rate", AV_CODEC_ID_PCM_S16LE, 0, 0, 2, 0},
        {"PCM without channels", AV_CODEC_ID_PCM_S16LE, 0, 48000, 0, 0},
    };
    for (const Case& c : cases) {
        FF::CodecParametersPtr par(avcodec_parameters_alloc());
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = c.codec;
        par->bit_rate = c.bitRate;
        par->sample_rate = c.sampleRate;
        // For 0 channels the layout stays as the allocation left it, which is the state the last
        // row wants to test.
        if (c.channels > 0) {
            av_channel_layout_default(&par->ch_layout, c.channels);
        }
        EXPECT_EQ(GetAudioBitrate(par.get()), c.expected) << c.what;
    }
    EXPECT_EQ(GetAudioBitrate(nullptr), 0);
}

TEST(StreamFacts, ChannelMaskOnlyForNativeOrder) {
    FF::CodecParametersPtr par(avcodec_parameters_alloc());
    av_channel_layout_default(&par->ch_layout, 6);
    EXPECT_EQ(ChannelMaskOf(par.get()), uint64_t{AV_CH_LAYOUT_5POINT1_BACK});
    EXPECT_EQ(ChannelCountOf(par.get()), 6);
    // The old layout is released before the fields are set by hand. An unspecified order says how
    // many channels there are but not where they belong, so the count is still 3 while the mask
    // must be 0.
    av_channel_layout_uninit(&par->ch_layout);
    par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    par->ch_layout.nb_channels = 3;
    EXPECT_EQ(ChannelMaskOf(par.get()), 0u);
    EXPECT_EQ(ChannelCountOf(par.get()), 3);
    EXPECT_EQ(ChannelMaskOf(nullptr), 0u);
    EXPECT_EQ(ChannelCountOf(nullptr), 0);
}

TEST(StreamFacts, StreamAspectFallsBackToCodecThenSquare) {
    FF::FormatContextPtr ctx(avformat_alloc_context());
    AVStream* stream = avformat_new_stream(ctx.get(), nullptr);
    ASSERT_TRUE(stream);
    struct Case {
        AVRational streamSar, codecSar;
        int64_t num, den;
    };
    // The stream's ratio comes first, then the codec's, then 1:1. A ratio counts only if both
    // parts are positive: 0/1 falls through to 12/11, and 1/0 followed by 0/0, or 0/0 followed by
    // -4/3, ends at 1:1.
    for (const Case c : {Case{{16, 15}, {12, 11}, 16, 15}, Case{{0, 1}, {12, 11}, 12, 11},
                         Case{{1, 0}, {0, 0}, 1, 1}, Case{{0, 0}, {-4, 3}, 1, 1}}) {
        stream->sample_aspect_ratio = c.streamSar;
        stream->codecpar->sample_aspect_ratio = c.codecSar;
        // Starting from 0 shows that the function writes both outputs itself, also when it falls
        // back to 1:1.
        int64_t num = 0, den = 0;
        GetStreamAspect(stream, &num, &den);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    }
    int64_t num = 0, den = 0;
    GetStreamAspect(nullptr, &num, &den);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(den, 1);
}

TEST(StreamFacts, MetadataBetweenDictionariesAndTrees) {
    // The dictionary starts out null and is created by the first call, which is why the address is
    // passed.
    AVDictionary* raw = nullptr;
    EXPECT_TRUE(PutMetadata(&raw, "language", "en"));
    EXPECT_TRUE(PutMetadata(&raw, "title", "First"));
    EXPECT_TRUE(PutMetadata(&raw, "language", "ru"));  // replaces
    // Ownership is taken only after the last write, because a write may change the raw pointer.
    FF::DictionaryPtr dict(raw);
    EXPECT_FALSE(PutMetadata(nullptr, "a", "b"));

    Core::Property tree;
    PutMetadata(dict.get(), tree);
    // Three writes give two children, since the second "language" replaced the first and did not
    // add another entry.
    ASSERT_EQ(tree.GetChildren().size(), 2u);
    EXPECT_EQ(tree["language"].GetString(), "ru");
    EXPECT_EQ(tree["title"].GetString(), "First");

    // A null dictionary is simply one without entries, so the tree is left empty.
    Core::Property empty;
    PutMetadata(nullptr, empty);
    EXPECT_TRUE(empty.GetChildren().empty());
}
