// The owners of demuxer and custom I/O contexts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Host/Core/DataInput.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Proc/Parsers/ParserFF/DemuxerContexts.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;

namespace {

// Checks who owns the demuxer and I/O contexts and how a failed open is reported. The small
// callbacks play the data source for SafeIOContext, which passes them to FFmpeg's avio layer. An
// exception must not unwind through that C code, so the wrapper's processor stores it and returns
// an error number instead. Later tests build a demuxer context from a path or from such an I/O
// context, and share one between two holders until the last lets go.
int ThrowingRead(void*, uint8_t*, int) { throw std::runtime_error("disk gone"); }

int64_t ThrowingSeek(void*, int64_t, int) { throw std::runtime_error("cannot seek"); }

int ZeroRead(void*, uint8_t* buf, int size) {
    std::fill(buf, buf + size, 0);
    return size;
}

int DiscardingWrite(void*, const uint8_t*, int size) { return size; }

}  // namespace

TEST(SafeIOContext, RefusesBothOrNeitherDirectionBeforeAllocating) {
    for (const bool withBoth : {true, false}) {
        SCOPED_TRACE(withBoth ? "both" : "neither");
        EXPECT_EQ(test::RaisedDescription([&] {
                      SafeIOContext io(nullptr, withBoth ? ZeroRead : nullptr,
                                       withBoth ? DiscardingWrite : nullptr, nullptr);
                  }),
                  "Can't create IO context both for writing and reading");
    }
}

TEST(SafeIOContext, CallbackExceptionsBecomeAVERROR_EXTERNAL) {
    SafeIOContext io(nullptr, ThrowingRead, nullptr, ThrowingSeek);
    ASSERT_NE(io.Get(), nullptr);
    uint8_t buffer[64];
    // Filling the buffer calls ThrowingRead. The caller sees only the error code, while the stored
    // exception keeps its type and can be rethrown.
    EXPECT_EQ(avio_read(io.Get(), buffer, sizeof buffer), AVERROR_EXTERNAL);
    ASSERT_TRUE(io.Processor()->ReadError());
    EXPECT_THROW(std::rethrow_exception(io.Processor()->ReadError()), std::runtime_error);

    // Calling the callback directly shows its own return value, with no avio logic in between. The
    // const_cast is there because Processor() gives a const pointer.
    EXPECT_EQ(SafeIOContext::CallbackProcessor::SeekCallback(
                  const_cast<SafeIOContext::CallbackProcessor*>(io.Processor()), 0, SEEK_SET),
              int64_t{AVERROR_EXTERNAL});
    EXPECT_TRUE(io.Processor()->SeekError());
    // Each direction has its own slot: the failed read and seek leave the write slot empty.
    EXPECT_FALSE(io.Processor()->WriteError());
}

TEST(SafeIOContext, MovesOwnership) {
    SafeIOContext first(nullptr, ZeroRead, nullptr, nullptr);
    AVIOContext* raw = first.Get();
    SafeIOContext second = std::move(first);
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_EQ(second.Get(), raw);
    // Assigning over a live context replaces it, so the old one has to be released here.
    second = SafeIOContext();
    EXPECT_EQ(second.Get(), nullptr);
}

TEST(AVFormatContextInputFF, MissingFileIsCode37WithTheFFmpegText) {
    const auto e = test::Raised<ParserException>([] {
        AVFormatContextInputFF input(ioPath("/nonexistent/dir/clip.mp4"), nullptr, nullptr);
    });
    ASSERT_TRUE(e) << "opened";
    EXPECT_EQ(test::ErrorCode(*e), TE_CANT_OPEN_FILE);
    // The text in brackets is asked from FFmpeg itself, so the test follows the wording of the
    // linked library.
    EXPECT_EQ(Quilex::Core::GetDescription(*e),
              "Can't open file: file is absent or you haven't access rights (" +
                  GetErrorDescriptionFFMPEG(AVERROR(ENOENT)) + ")");
    ASSERT_NE(boost::get_error_info<Core::TagFilename>(*e), nullptr);
    EXPECT_EQ(*boost::get_error_info<Core::TagFilename>(*e), "/nonexistent/dir/clip.mp4");
}

TEST(AVFormatContextInputFF, UnrecognisedBytesCannotBeGuessed) {
    const std::string garbage(8192, '\x5a');
    const SP<Core::IDataInput> input =
        Core::DataInputMemory::Create(garbage.data(), garbage.size());
    // io gets a raw pointer, so input must outlive it. Locals are destroyed in reverse order,
    // which ensures that.
    SafeIOContext io(input.get(), FFReadCallback, nullptr, FFSeekRCallback);
    const auto e =
        test::Raised<ParserException>([&] { AVFormatContextInputFF context(io, nullptr); });
    ASSERT_TRUE(e) << "opened";
    EXPECT_EQ(test::ErrorCode(*e), TE_CANT_OPEN_FILE);
    const std::string text = Quilex::Core::GetDescription(*e);
    // rfind with position 0 tests for a prefix; FFmpeg's wording inside the brackets stays open.
    EXPECT_EQ(text.rfind("Can't open memory stream: can't guess format (", 0), 0u) << text;
    EXPECT_EQ(text.back(), ')');
}

TEST(AVFormatContextSP, LastHolderClosesTheContext) {
    const std::string path = test::GeneratedMedia("po_mpeg4_aac.mp4");
    auto container = std::make_shared<AVFormatContextInputFF>(ioPath(path), nullptr, nullptr);
    std::weak_ptr<AVFormatContextContainer> watch = container;
    // The container is moved in, not copied: a local reference left behind would keep watch from
    // expiring at the end.
    AVFormatContextSP first(std::move(container));
    AVFormatContextSP second = first;
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(first.get(), second.get());
    first.reset();
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_FALSE(watch.expired());
    second.reset();
    EXPECT_TRUE(watch.expired());
}
