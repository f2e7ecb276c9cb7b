// The container parser over a memory byte input: open, describe the file and every
// stream, read packets (up to a cap), seek and read again. Refusals of the
// Quilex::Exception family are the parser's answer to bad input; anything else escaping,
// a crash, a sanitizer report or a hang is a fault.
#include <cstddef>
#include <cstdint>

#include "Host/Core/DataInput.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "Proc/Parsers/ParserFF/SettingsParser.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Quilex::IBlob;
using Quilex::IDataPacket;
using Quilex::SP;
using Quilex::Proc::IParser;

constexpr size_t MAX_PACKETS = 1000;
constexpr size_t MAX_PACKETS_AFTER_SEEK = 50;

// Reads up to `limit` packets, touching every payload byte so that a packet pointing at
// memory it does not own is reported.
void ReadPackets(IParser& parser, size_t limit) {
    unsigned sum = 0;
    for (size_t i = 0; i < limit; ++i) {
        const SP<IDataPacket> packet = parser.Read();
        if (!packet) {
            break;
        }
        packet->GetPacketTime();
        packet->GetMediaType();
        if (const SP<IBlob> payload = packet->GetData()) {
            const uint8_t* bytes = payload->GetDataConst();
            for (size_t b = 0; b < payload->GetSize(); ++b) {
                sum += bytes[b];
            }
        }
    }
    // Keeps the loop over the bytes from being optimised away.
    __asm__ volatile("" : : "r"(sum));
}

void Exercise(const uint8_t* data, size_t size) {
    const SP<IParser> parser = Quilex::Proc::ParserFF::Create(
        Quilex::Core::DataInputMemory::Create(data, size), Quilex::Proc::SettingsParser(), nullptr);
    parser->GetFormatFile();
    const Quilex::avTime duration = parser->GetDuration();
    parser->GetSize();
    parser->GetStatistic();
    const uint32_t streams = parser->GetStreamCount();
    for (uint32_t i = 0; i < streams; ++i) {
        parser->GetStreamType(i);
        parser->GetStreamDuration(i);
        parser->GetStreamExtInfo(i);
    }
    ReadPackets(*parser, MAX_PACKETS);

    const Quilex::Index seekStream = parser->GetSeekStream();
    if (seekStream >= streams) {
        return;
    }
    quilex_fuzz::Tolerate(
        [&] {
            parser->Seek(seekStream, duration > 0 ? duration / 2 : 0);
            ReadPackets(*parser, MAX_PACKETS_AFTER_SEEK);
        },
        false);
    quilex_fuzz::Tolerate(
        [&] {
            parser->Seek(seekStream, 0);
            ReadPackets(*parser, MAX_PACKETS_AFTER_SEEK);
        },
        false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilex_fuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quilex_fuzz::Tolerate([&] { Exercise(data, size); }, false);
    return 0;
}
