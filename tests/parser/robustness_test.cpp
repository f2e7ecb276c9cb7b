// Inputs that once crashed the container parser or ran into undefined behaviour, opened
// over memory as a host hands them over. Each case holds the smallest input that showed
// the fault and says what broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "support/Raised.h"
#include "support/TestMedia.h"

namespace {

using Quilex::SP;
using Quilex::Proc::IParser;

// Opens the bytes as ParserFF::Create does for a host, then describes every stream and
// reads every packet: a refusal is a fine answer, a crash or a sanitizer report is not.
// Returns the parser, null when it refused.
SP<IParser> OpenAndRead(const uint8_t* data, size_t size) {
    SP<IParser> parser;
    if (test::Raised([&] {
            parser =
                Quilex::Proc::ParserFF::Create(Quilex::Core::DataInputMemory::Create(data, size),
                                               Quilex::Proc::SettingsParser(), nullptr);
        })) {
        return nullptr;
    }
    for (Quilex::Index i = 0; i < parser->GetStreamCount(); ++i) {
        parser->GetStreamExtInfo(i);
    }
    while (parser->Read()) {
    }
    return parser;
}

}  // namespace

// A compressed SWF cut inside its zlib stream: its duration has to be measured, and every
// rewind of a compressed SWF reopens the source, replacing the demuxer context. The
// measurement and the rest of the analysis went on with the closed context (use after
// free).
TEST(ParserRobustness, CompressedSWFReopenedDuringTheAnalysis) {
    static constexpr uint8_t CUT_COMPRESSED_SWF[] = {
        0x43, 0x57, 0x53, 0x06, 0x80, 0x22, 0x00, 0x00, 0x78, 0x9c, 0x3d, 0x98, 0x79, 0x54, 0x13,
        0x87, 0xda, 0xc6, 0x67, 0x32, 0xc9, 0x24, 0xc0, 0x90, 0x84, 0x88, 0x32, 0x22, 0xcd, 0xa2,
        0xa0, 0x6c, 0xc2, 0xa8, 0xa8, 0x58, 0xd9, 0x02, 0x28, 0x08, 0x2a, 0x3b, 0x02, 0x65, 0x19,
        0xb0, 0x2a, 0x58, 0xad, 0xd4, 0xba, 0x80, 0x6c, 0x93, 0x05, 0x28, 0xa0, 0xe2, 0xc2, 0xa2,
        0xd6, 0x6a, 0xc4, 0x8b, 0xac, 0x2a, 0xa8, 0x28, 0x2a, 0xca, 0x04, 0x17, 0x7a, 0x41, 0x4b,
        0x50, 0xf0, 0xba, 0x13, 0x6c, 0xb1, 0x88, 0xb5, 0x04, 0x14, 0x09, 0x88, 0xe4, 0x9b, 0x50,
        0xfb, 0xf1, 0x07, 0x07, 0x4e, 0xce, 0x99, 0xcc, 0xef, 0x79, 0xf7, 0x07, 0x07, 0xac, 0x01,
        0x80, 0x0f, 0x00, 0x86, 0xa6, 0x80, 0x21, 0x07,
    };
    // Nothing of the cut zlib stream decodes to a packet, which the context opened again
    // tells: a refusal of the unreadable source is as good an answer as a parser. What
    // matters is that no closed context is read.
    const SP<IParser> parser = OpenAndRead(CUT_COMPRESSED_SWF, sizeof CUT_COMPRESSED_SWF);
    if (parser) {
        EXPECT_EQ(parser->GetStreamCount(), 1u);
    }
}

namespace {

// How a byte input breaks down once it has delivered its budget.
enum class Breakdown {
    ThrowsForeign,  // an exception of no family of the library, as a host's own code raises
    ReadError,      // the documented read error: Core::IOException
};

// A file's bytes in memory, delivered until `budget` bytes have gone out; from then on
// every read fails the chosen way. Counts what it delivered, so that a first run can say
// how much opening takes.
class FailingInput : public Quilex::RefCounted<Quilex::Core::IDataInput> {
public:
    FailingInput(const std::vector<unsigned char>& bytes, uint64_t budget, Breakdown breakdown)
        : m_bytes(bytes), m_budget(budget), m_breakdown(breakdown) {}

    size_t Read(void* buffer, size_t size) override {
        if (m_delivered >= m_budget) {
            if (m_breakdown == Breakdown::ThrowsForeign) {
                throw std::runtime_error("the disk went away");
            }
            Quilex::Core::Raise(Quilex::Core::IOException(), "read error");
        }
        const size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>({size, left, m_budget - m_delivered}));
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        m_delivered += count;
        return count;
    }
    bool SetPosition(uint64_t position) override {
        if (position > m_bytes.size()) {
            return false;
        }
        m_position = position;
        return true;
    }
    uint64_t GetPosition() const override { return m_position; }
    int64_t GetSize() const override { return static_cast<int64_t>(m_bytes.size()); }
    Quilex::ioPath GetPath() const override { return {}; }
    uint64_t Delivered() const { return m_delivered; }

private:
    const std::vector<unsigned char>& m_bytes;
    uint64_t m_position = 0;
    uint64_t m_delivered = 0;
    const uint64_t m_budget;
    const Breakdown m_breakdown;
};

SP<IParser> OpenInput(const SP<Quilex::Core::IDataInput>& input) {
    return Quilex::Proc::ParserFF::Create(input, Quilex::Proc::SettingsParser(), nullptr);
}

// Reads until the end or a refusal; more reads than the file has bytes would be a hang.
// Returns the packets read.
size_t ReadToTheEndOrARefusal(IParser& parser, size_t sanityLimit) {
    size_t packets = 0;
    try {
        while (parser.Read()) {
            if (++packets > sanityLimit) {
                ADD_FAILURE() << "reading does not end";
                break;
            }
        }
    } catch (const Quilex::Exception& e) {
        EXPECT_FALSE(Quilex::Core::GetDescription(e).empty());
    }
    return packets;
}

}  // namespace

// Opens and reads `input`; a refusal to open must carry a code. Returns the packets read,
// 0 after a refusal.
size_t PacketsBeforeTheBreakdown(const SP<Quilex::Core::IDataInput>& input, size_t sanityLimit) {
    SP<IParser> parser;
    try {
        parser = OpenInput(input);
    } catch (const Quilex::Exception& e) {
        EXPECT_NE(boost::get_error_info<Quilex::Proc::TagTranscodingErrorCode>(e), nullptr)
            << Quilex::Core::GetDescription(e);
        return 0;
    }
    return ReadToTheEndOrARefusal(*parser, sanityLimit);
}

// A byte input that fails halfway, while opening or while reading packets: opening gives
// a coded refusal or opens what it could read, reading ends in a library exception or an
// orderly end of data. Never a crash, a foreign exception leaking through or an endless
// loop; the sanitizer build checks that nothing leaks.
TEST(ParserRobustness, ByteInputFailingHalfway) {
    for (const char* name : {"read_seek.mp4", "read_seek.mkv", "read_seek.ts"}) {
        const std::vector<unsigned char> bytes = test::ReadFileBytes(test::GeneratedMedia(name));
        ASSERT_FALSE(bytes.empty()) << name;

        // How much opening and a whole pass take from this input.
        const auto counting =
            Quilex::MakeRef<FailingInput>(bytes, UINT64_MAX, Breakdown::ReadError);
        const SP<IParser> whole = OpenInput(counting);
        const uint64_t opening = counting->Delivered();
        const size_t allPackets = ReadToTheEndOrARefusal(*whole, bytes.size());
        const uint64_t total = counting->Delivered();
        ASSERT_GT(total, opening) << name;

        for (const Breakdown breakdown : {Breakdown::ThrowsForeign, Breakdown::ReadError}) {
            SCOPED_TRACE(std::string(name) + (breakdown == Breakdown::ThrowsForeign
                                                  ? ", foreign exception"
                                                  : ", read error"));
            EXPECT_LT(
                PacketsBeforeTheBreakdown(
                    Quilex::MakeRef<FailingInput>(bytes, opening / 2, breakdown), bytes.size()),
                allPackets)
                << "failing halfway through opening";
            EXPECT_LT(
                PacketsBeforeTheBreakdown(Quilex::MakeRef<FailingInput>(
                                              bytes, opening + (total - opening) / 2, breakdown),
                                          bytes.size()),
                allPackets)
                << "failing halfway through the packets";
        }
    }
}
