// Inputs that once crashed the container parser or ran into undefined behaviour, opened
// over memory as a host hands them over. Each case holds the smallest input that showed
// the fault and says what broke.
#include <gtest/gtest.h>

#include <cstdint>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "support/Raised.h"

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
