// Foundation types: bit reading at the edge of the data, property trees, blobs and
// packets, exceptions and temporary files.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "Host/Core/Bits.h"
#include "Host/Core/Blob.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/Core/Path.h"
#include "Host/Core/PrintableText.h"
#include "Host/Core/Property.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "support/Raised.h"

using namespace Quilex;
using namespace Quilex::Core;

// The 24 bits are 10110011 01011100 11111111. After 1 and 3 bits are taken, the 7-bit read joins
// the last 0011 of the first byte to the first 010 of the second, giving 0011010 and leaving 24 -
// 11 = 13 bits.
TEST(DataBitInput, ReadsMostSignificantBitFirstAcrossBytes) {
    const uint8_t data[] = {0b10110011, 0b01011100, 0xFF};
    DataBitInput in(data, sizeof data);
    EXPECT_EQ(in.ReadBits(1), 1u);
    EXPECT_EQ(in.ReadBits(3), 0b011u);
    EXPECT_EQ(in.ReadBits(7), 0b0011010u);
    EXPECT_EQ(in.BitsLeft(), 13u);
    // ShowBits only peeks: the 13-bit read below starts with the same 11100.
    EXPECT_EQ(in.ShowBits(5), 0b11100u);
    EXPECT_EQ(in.ReadBits(13), 0b1110011111111u);
    EXPECT_EQ(in.BitsLeft(), 0u);
    // Asking for zero bits is valid even at the very end and gives 0 instead of throwing.
    EXPECT_EQ(in.ReadBits(0), 0u);
}

// Full width is an edge case because shifting a 64-bit value by 64 is undefined in C++. The ninth
// byte, 0x80, shows that the position moved by exactly 64: its top bit comes next.
TEST(DataBitInput, Reads64BitsAtOnce) {
    const uint8_t data[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x80};
    DataBitInput in(data, sizeof data);
    EXPECT_EQ(in.ReadBits(64), 0x0123456789ABCDEFull);
    EXPECT_TRUE(in.ReadBit());
}

TEST(DataBitInput, RefusesToReadPastTheEndAndStaysPut) {
    const uint8_t data[] = {0xAA, 0x55};
    struct Case {
        unsigned consumed;
        unsigned asked;
    };
    // Each pair asks for more than the 16 bits hold, such as 15 + 2 = 17. A refused read takes
    // nothing, not even the bits that were there, so the position still equals the bits consumed
    // before it.
    for (const Case c : {Case{0, 17}, Case{15, 2}, Case{16, 1}, Case{9, 64}}) {
        DataBitInput in(data, sizeof data);
        in.SkipBits(c.consumed);
        EXPECT_THROW(in.ReadBits(c.asked), IOException) << c.consumed << "+" << c.asked;
        EXPECT_EQ(in.BitPosition(), c.consumed);
        EXPECT_THROW(in.SkipBits(c.asked), IOException);
    }
    DataBitInput empty(nullptr, 0);
    EXPECT_THROW(empty.ReadBits(1), IOException);
}

TEST(DataBitInput, ReadsAnInputToItsEnd) {
    const uint8_t data[] = {0xF0, 0x0F};
    DataBitInput in(DataInputMemory::Create(data, sizeof data));
    EXPECT_EQ(in.BitsLeft(), 16u);
    // On a byte boundary aligning moves nothing. Were a whole byte skipped here, the next read
    // would give 0x0 instead of 0xF. The later call, at bit 4, moves on to bit 8.
    in.ByteAlign();
    EXPECT_EQ(in.ReadBits(4), 0xFu);
    in.ByteAlign();
    EXPECT_EQ(in.ReadBits(8), 0x0Fu);
    const auto e = test::Raised<IOException>([&] { in.ReadBits(1); });
    ASSERT_TRUE(e) << "read past the end";
    EXPECT_STREQ(e->what(), "Attempt to read past the end of bit stream");
}

TEST(DataBitOutput, WritesBitsAndBytesAndPadsTheLastByte) {
    std::string out;
    {
        DataBitOutput bits(DataOutputString::Create(&out));
        bits.WriteBits(0b101, 3);
        bits.WriteBits(0b00001, 5);
        const uint8_t bytes[] = {0xAB, 0xCD};
        bits.WriteData(bytes, 2);
        // This single bit shifts all that follows: 1 and then 0xAB (10101011) pack as 11010101 =
        // 0xD5, with one 1 left over. Flush fills that last byte with seven zeros, making 0x80,
        // and the padding counts in BitsWritten.
        bits.WriteBits(1, 1);
        bits.WriteData(bytes, 1);  // not aligned: goes bit by bit
        bits.Flush();
        EXPECT_EQ(bits.BitsWritten(), 8u + 16 + 1 + 8 + 7);
    }
    EXPECT_EQ(out, std::string("\xA1\xAB\xCD\xD5\x80", 5));
}

TEST(Property, SetChildAppendsInOrderAndReplacesExisting) {
    Property root("root");
    root.SetChildT("b", int64_t{1});
    root.SetChildT("a", std::string("x"));
    // Replacing a child may change its value type, here from integer to double, but it keeps its
    // place, so "b" is still at index 0 and the count stays 2.
    root.SetChildT("b", 2.5);
    ASSERT_EQ(root.GetChildren().size(), 2u);
    EXPECT_EQ(root.GetChildren()[0].GetName(), "b");
    EXPECT_DOUBLE_EQ(root["b"].GetDouble(), 2.5);
    EXPECT_EQ(root["a"].GetString(), "x");
    root.SetChildT("r", Property::Rational(30000, 1001));
    EXPECT_EQ(root["r"].GetRatio(), Property::Rational(30000, 1001));
    // Looking up an absent key throws and does not create the child; ChildExists is the way to ask
    // without an exception. Reading a child as the wrong type throws the same PropertyException.
    EXPECT_THROW(root["missing"], PropertyException);
    EXPECT_THROW(root["a"].GetBool(), PropertyException);
    EXPECT_FALSE(root.ChildExists("missing"));
}

TEST(Property, LeafValuesCannotHoldChildren) {
    Property node("n", true);
    EXPECT_THROW(node.SetChildT("child", 1), MethodIsNotApplicable);
    Property text("t", std::string("value"));
    text.SetChildT("child", 1);  // a string node may carry children as well
    EXPECT_EQ(text["child"].GetInt(), 1);
    // The node has a child by now, and assigning a number to it is refused, just as a boolean node
    // refuses a child above.
    EXPECT_THROW(text = int64_t{5}, MethodIsNotApplicable);
}

TEST(Property, SetChildCopiesSubtreeUnderTheKey) {
    Property sub("whatever");
    sub.SetChildT("x", 1);
    Property root;
    // The key wins over the name the subtree had: "whatever" becomes "opts", while its own
    // children keep their names.
    root.SetChild("opts", sub);
    EXPECT_EQ(root["opts"].GetName(), "opts");
    EXPECT_EQ(root["opts"]["x"].GetInt(), 1);
}

TEST(Blob, CopiesBytesAndKeepsPadding) {
    const char text[] = "abc";
    SP<IBlob> blob = BlobFF::Create(text, 3);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->GetSize(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->GetDataConst()), 3), "abc");
    EXPECT_NE(blob->GetDataConst(), reinterpret_cast<const uint8_t*>(text));
    // These reads go beyond GetSize on purpose. FFmpeg's bitstream readers may run past the end of
    // the input, so the allocation must hold this many extra zero bytes that the reported size
    // leaves out.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        EXPECT_EQ(blob->GetDataConst()[3 + i], 0);
    }
    SP<IBlob> zeroed = BlobFF::Create(size_t{16});
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(zeroed->GetDataConst()[15], 0);
    // A null source with a nonzero size gives an empty pointer, not an exception, so callers have
    // to test the result.
    EXPECT_FALSE(BlobFF::Create(nullptr, 5));
}

TEST(DataPacket, OwnsItsPacketAndSharesThePayload) {
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(av_new_packet(pkt, 4), 0);
    // The fields are set after av_new_packet because that call resets them to defaults.
    pkt->stream_index = 3;
    pkt->flags = AV_PKT_FLAG_KEY;
    pkt->data[0] = 0x42;
    // The new object takes over pkt, which is why the test never frees it.
    SP<IDataPacket> packet = DataPacketFF::Create(pkt, MEDIA_TYPE_AUDIO, 10, AV_NOPTS_VALUE, 5);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->GetStreamIndex(), 3u);
    EXPECT_EQ(packet->GetPacketTime(), 10);
    EXPECT_TRUE(packet->IsKeyFrame());
    SP<IBlob> payload = packet->GetData();
    packet.reset();  // the payload keeps the packet alive
    EXPECT_EQ(payload->GetSize(), 4u);
    EXPECT_EQ(payload->GetDataConst()[0], 0x42);
}

TEST(DataPacketPool, RecycledPacketsKeepTheirOwnDataAndMayOutliveThePool) {
    FF::PacketPtr source(av_packet_alloc());
    // The source must be blank on each call, since av_new_packet overwrites the packet without
    // releasing a buffer it still holds. Take leaves it blank by moving the reference out.
    const auto fill = [&](uint8_t byte, int stream) {
        ASSERT_EQ(av_new_packet(source.get(), 4), 0);
        source->data[0] = byte;
        source->stream_index = stream;
    };
    SP<IDataPacket> kept;
    {
        DataPacketPool pool;
        fill(0x11, 0);
        SP<IDataPacket> first = pool.Take(*source, MEDIA_TYPE_VIDEO, 1, 1, 1);
        ASSERT_TRUE(first);
        EXPECT_EQ(source->data, nullptr);  // the reference moved out; the source is blank
        // Kept only to compare addresses; it must not be dereferenced once first is reset.
        const IDataPacket* firstObject = first.get();
        first.reset();

        fill(0x22, 1);
        kept = pool.Take(*source, MEDIA_TYPE_AUDIO, 2, AV_NOPTS_VALUE, 3);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept.get(), firstObject);  // the let-go object was reused
        // A later read into the same source leaves the delivered packet alone.
        fill(0x33, 0);
        SP<IDataPacket> third = pool.Take(*source, MEDIA_TYPE_VIDEO, 4, 4, 1);
        ASSERT_TRUE(third);
        // The reused object is still held by kept, so the pool has to supply another one.
        EXPECT_NE(third.get(), firstObject);
        EXPECT_EQ(third->GetAVPacket()->data[0], 0x33);
    }
    // Fields of the reused object are the new packet's, and it outlives its pool.
    EXPECT_EQ(kept->GetAVPacket()->data[0], 0x22);
    EXPECT_EQ(kept->GetStreamIndex(), 1u);
    EXPECT_EQ(kept->GetMediaType(), MEDIA_TYPE_AUDIO);
    EXPECT_EQ(kept->GetPts(), 2);
    EXPECT_EQ(kept->GetDts(), AV_NOPTS_VALUE);
    EXPECT_EQ(kept->GetDuration(), 3);
    // The payload alone must keep the bytes alive, with both the pool and the packet's last
    // outside reference gone.
    SP<IBlob> payload = kept->GetData();
    kept.reset();
    EXPECT_EQ(payload->GetDataConst()[0], 0x22);
}

// A host that hands packets to another thread: each is let go there, sometimes while
// the reader still holds a second reference, as the reader keeps taking. Every packet
// must keep its own bytes until its last reference goes, and none be freed twice.
TEST(DataPacketPool, PacketsLetGoOnAnotherThreadKeepTheirBytes) {
    constexpr int PACKETS = 2000;
    FF::PacketPtr source(av_packet_alloc());
    // Sized up front so that the vector never reallocates while both threads use it; each slot is
    // written by the reader before the consumer moves from it.
    std::vector<SP<IDataPacket>> handedOver(PACKETS);
    std::atomic<int> published{0};
    std::atomic<int> wrong{0};
    {
        DataPacketPool pool;
        std::thread consumer([&] {
            for (int i = 0; i < PACKETS; ++i) {
                // published counts the filled slots, so slot i is ready once the count reaches i +
                // 1. The acquire load pairs with the release store in the reader, making the slot
                // and the packet's bytes visible here.
                while (published.load(std::memory_order_acquire) <= i) {
                    std::this_thread::yield();
                }
                // Moving empties the slot, so this thread's reference goes at the end of the pass
                // and no copy lingers in the vector.
                SP<IDataPacket> packet = std::move(handedOver[i]);
                // The byte wraps at 256, so packets 44 and 300 both carry 44; the pts check tells
                // them apart.
                if (packet->GetAVPacket()->data[0] != static_cast<uint8_t>(i) ||
                    packet->GetPts() != i) {
                    ++wrong;
                }
            }
        });
        for (int i = 0; i < PACKETS; ++i) {
            ASSERT_EQ(av_new_packet(source.get(), 4), 0);
            source->data[0] = static_cast<uint8_t>(i);
            SP<IDataPacket> packet = pool.Take(*source, MEDIA_TYPE_VIDEO, i, i, 1);
            ASSERT_TRUE(packet);
            // A copy, not a move: the reader's own reference lasts to the end of the pass, so
            // either thread may be the last to let go.
            handedOver[i] = packet;
            published.store(i + 1, std::memory_order_release);
            if (i % 3 == 0) {
                std::this_thread::yield();  // sometimes the consumer lets go first
            }
            // Checked after publishing, when the consumer may already have dropped its reference;
            // the bytes must not have been recycled under this one.
            if (packet->GetAVPacket()->data[0] != static_cast<uint8_t>(i)) {
                ++wrong;
            }
        }
        // The consumer uses locals of this test by reference, so it has to finish before they go
        // and before wrong gets its final reading.
        consumer.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Exception, RaiseSetsDescriptionStackAndTags) {
    const auto e = test::Raised<Proc::ParserException>([] {
        Raise(Proc::ParserException()
                  << Proc::TagTranscodingErrorCode(TE_CANT_OPEN_FILE) << TagFilename("/x.mp4"),
              "Can't open file");
    });
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), "Can't open file");
    EXPECT_EQ(test::ErrorCode(*e), TE_CANT_OPEN_FILE);
    EXPECT_EQ(*boost::get_error_info<TagFilename>(*e), "/x.mp4");
    // The caller supplied neither the call stack nor the throw line; Raise adds both to the tags
    // already attached.
    EXPECT_NE(boost::get_error_info<TagCallStack>(*e), nullptr);
    EXPECT_NE(boost::get_error_info<boost::throw_line>(*e), nullptr);
}

TEST(Exception, MakeExceptionPtrKeepsTheDynamicTypeInsideAHandler) {
    std::exception_ptr saved;
    try {
        Raise(Core::IOException() << Proc::TagTranscodingErrorCode(TE_IO_FAILURE), "io");
    } catch (const std::exception& e) {
        // The handler sees only a std::exception reference, and copying through that static type
        // would slice off IOException and its tags.
        saved = MakeExceptionPtr(e);
    }
    EXPECT_THROW(RethrowException(saved), Core::IOException);
}

TEST(TempFile, IsCreatedExclusivelyWithItsExtension) {
    const ioPath a = CreateTempFile(".srt");
    const ioPath b = CreateTempFile(".srt");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.extension(), ".srt");
    EXPECT_TRUE(FileExists(a));
    struct stat st {};
    ASSERT_EQ(::stat(a.utf8string().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(GetFileCreationDateString(a).empty());
    EXPECT_TRUE(RemoveFile(a));
    EXPECT_TRUE(RemoveFile(b));
    EXPECT_FALSE(FileExists(a));
    // A suffix that would lead out of the temporary folder is refused.
    EXPECT_THROW(CreateTempFile("/../x"), IOException);
}

TEST(IoPath, ExtensionAndFileName) {
    struct Case {
        const char* path;
        const char* extension;
    };
    // Only the last suffix of the last path component counts, with its letter case kept. A dot in
    // a folder name is ignored, and a leading dot belongs to the name, so ".hidden" has no
    // extension.
    for (const Case c : {Case{"/a/b.MP4", ".MP4"}, Case{"/a.b/c", ""}, Case{"x.tar.gz", ".gz"},
                         Case{"/a/.hidden", ""}, Case{"", ""}}) {
        EXPECT_EQ(ioPath(c.path).extension(), c.extension) << c.path;
    }
    EXPECT_EQ(ioPath("/a/b.mp4").filename(), "b.mp4");
}

TEST(PrintableText, ControlCharactersAndStrayBytesAreEscapedTextIsKept) {
    using Quilex::Core::LineBreaks;
    using Quilex::Core::PrintableText;
    struct Case {
        std::string text;
        LineBreaks breaks;
        std::string printable;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\xa9"
    // followed directly by "d" would read as one escape. The NUL case passes its length, 8, since
    // the text would otherwise end at the NUL. Keep spares only newline and tab; a carriage return
    // still becomes \x0d.
    const Case cases[] = {
        {"plain name.mp4", LineBreaks::Escape, "plain name.mp4"},
        {"\x1b]0;owned\x07\x1b[2J.mp4", LineBreaks::Escape, "\\x1b]0;owned\\x07\\x1b[2J.mp4"},
        {"line\nforged\tline", LineBreaks::Escape, "line\\x0aforged\\x09line"},
        {"line\nnext\tcolumn\r", LineBreaks::Keep, "line\nnext\tcolumn\\x0d"},
        {std::string("nul\0del\x7f", 8), LineBreaks::Escape, "nul\\x00del\\x7f"},
        // UTF-8 text stays; a C1 control (CSI, U+009B) written in UTF-8 does not.
        {"Fr\xc3\xa9"
         "d\xc3\xa9"
         "ric \xe2\x80\x94 \xf0\x9f\x8e\xb5",
         LineBreaks::Escape,
         "Fr\xc3\xa9"
         "d\xc3\xa9"
         "ric \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
        {"\xc2\x9b"
         "2J",
         LineBreaks::Escape,
         "\\xc2\\x9b"
         "2J"},
        // Bytes that are not UTF-8: a bare CSI, Latin-1, a cut sequence, an overlong form.
        {"\x9b"
         "2J caf\xe9 \xe2\x80 \xc0\xaf",
         LineBreaks::Escape,
         "\\x9b"
         "2J caf\\xe9 \\xe2\\x80 \\xc0\\xaf"},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the escaped form, so that raw control bytes do not reach the
        // terminal through the message.
        EXPECT_EQ(PrintableText(c.text, c.breaks), c.printable) << c.printable;
    }
}
