// The DVD reader and the DVD title parser over a small generated disc (dvd_fuzz_disc of
// tests/media/dvd.list) whose files the input damages: IFO and BUP bytes, VOB sectors,
// truncated files. Every input rewrites the disc from a pristine copy, then lists it
// through the reader (titles, chapters, durations, extraction with previews, titles 0
// and 99 included) and reads its first titles through the parser factory: open, describe,
// read, seek and read again. Refusals of the Quilex::Exception family are the answer to a
// damaged disc; anything else escaping (also as a title record's error), a crash, a
// sanitizer report, a leak or a hang is a fault.
//
// Input: a list of damage records, each
//   [file: 1 byte][offset: 3 bytes, big-endian][count: 1 byte][count bytes]
// The file byte picks one of the disc's files (modulo their number); with its top bit set
// the file is cut at the offset instead, and no bytes follow. Offsets wrap at the file's
// size; bytes are written from the offset on, as far as the file reaches.
//
// Debian 12's libdvdread crashes on some damaged IFO files (lsdvd as well; see
// fuzz/README.md). QUILEX_FUZZ_DVD_DAMAGE=vob keeps the damage to the VOB files, for runs
// that must stay clear of those crashes; by default every file is damaged.
#include <unistd.h>

#include <algorithm>
#include <boost/exception_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Proc/Parsers/DVD/DVDReader.h"
#include "Proc/Parsers/ParserFF/Export.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Quilex::SP;
using Quilex::Proc::IDVDReader;
using Quilex::Proc::IParser;

namespace fs = std::filesystem;

constexpr size_t MAX_PACKETS = 400;
constexpr size_t MAX_PACKETS_AFTER_SEEK = 40;
// Titles listed and parsed per input: the generated disc has two.
constexpr uint32_t MAX_TITLES = 3;

struct DiscFile {
    std::string name;  // inside VIDEO_TS
    std::vector<char> bytes;
    bool damageable = true;
};

bool VobDamageOnly() {
    const char* damage = std::getenv("QUILEX_FUZZ_DVD_DAMAGE");
    return damage && std::string(damage) == "vob";
}

// The pristine disc, read once.
const std::vector<DiscFile>& Pristine() {
    static const std::vector<DiscFile> files = [] {
        std::vector<DiscFile> read;
        const fs::path folder = fs::path(QUILEX_FUZZ_MEDIA_DIR) / "dvd_fuzz_disc" / "VIDEO_TS";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            std::ifstream in(entry.path(), std::ios::binary);
            read.push_back(
                {entry.path().filename().string(), {std::istreambuf_iterator<char>(in), {}}});
        }
        std::sort(read.begin(), read.end(),
                  [](const DiscFile& a, const DiscFile& b) { return a.name < b.name; });
        for (DiscFile& file : read) {
            file.damageable = !VobDamageOnly() || file.name.ends_with(".VOB");
        }
        if (read.empty()) {
            std::fprintf(stderr, "no disc at %s: make the test media first (fuzz/run.sh does)\n",
                         folder.c_str());
            std::abort();
        }
        return read;
    }();
    return files;
}

// The damaged copy's folder (the one above VIDEO_TS), this process's own.
const fs::path& WorkFolder() {
    static const fs::path folder =
        fs::temp_directory_path() / ("quilex-fuzz-dvd-" + std::to_string(::getpid()));
    return folder;
}

void RemoveWorkFolder() {
    std::error_code error;
    fs::remove_all(WorkFolder(), error);
}

// Applies the damage records of the input to copies of the files.
std::vector<DiscFile> Damage(const uint8_t* data, size_t size) {
    std::vector<DiscFile> files = Pristine();
    std::vector<DiscFile*> targets;
    for (DiscFile& file : files) {
        if (file.damageable) {
            targets.push_back(&file);
        }
    }
    size_t at = 0;
    while (at + 4 <= size && !targets.empty()) {
        const uint8_t selector = data[at];
        DiscFile& file = *targets[(selector & 0x7F) % targets.size()];
        const size_t offset =
            (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        if (selector & 0x80) {
            file.bytes.resize(std::min(file.bytes.size(), offset));
            continue;
        }
        if (at >= size) {
            break;
        }
        const size_t count = std::min<size_t>(data[at], size - at - 1);
        ++at;
        if (!file.bytes.empty()) {
            const size_t start = offset % file.bytes.size();
            const size_t written = std::min(count, file.bytes.size() - start);
            std::copy(data + at, data + at + written,
                      file.bytes.begin() + static_cast<long>(start));
        }
        at += count;
    }
    return files;
}

void WriteDisc(const std::vector<DiscFile>& files) {
    const fs::path videoTs = WorkFolder() / "VIDEO_TS";
    fs::create_directories(videoTs);
    for (const DiscFile& file : files) {
        std::ofstream out(videoTs / file.name, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    }
}

// A title record's error must be one of the library's refusals.
void CheckRecordError(const boost::exception_ptr& error) {
    if (!error) {
        return;
    }
    try {
        boost::rethrow_exception(error);
    } catch (const Quilex::Exception&) {
    } catch (...) {
        quilex_fuzz::Fault("a title failed with something other than a refusal");
    }
}

void ListDisc() {
    const SP<IDVDReader> reader = Quilex::Proc::DVDReader::Create(
        Quilex::ioPath(WorkFolder().string()), Quilex::Proc::CodecFactoryFF::Create(),
        Quilex::Proc::FilterFactoryFF::Create());
    reader->IsEncrypted();
    reader->GetDiskDuration();
    const uint32_t count = std::min(reader->GetTitleCount(), MAX_TITLES);
    std::vector<Quilex::Index> titles = {0};
    for (uint32_t t = 1; t <= count; ++t) {
        reader->GetTitleDuration(t);
        reader->GetChapterCount(t);
        reader->GetTitlePath(t);
        titles.push_back(t);
    }
    titles.push_back(99);
    reader->ExtractTitleInfo(titles, 50, AV_NOPTS_VALUE, [](Quilex::Proc::IDVDTitleInfo& info) {
        CheckRecordError(info.error);
        if (info.preview) {
            info.preview->GetWidth();
        }
    });
}

void ReadPackets(IParser& parser, size_t limit) {
    unsigned sum = 0;
    for (size_t i = 0; i < limit; ++i) {
        const SP<Quilex::IDataPacket> packet = parser.Read();
        if (!packet) {
            break;
        }
        packet->GetPacketTime();
        if (const SP<Quilex::IBlob> payload = packet->GetData()) {
            const uint8_t* bytes = payload->GetDataConst();
            for (size_t b = 0; b < payload->GetSize(); ++b) {
                sum += bytes[b];
            }
        }
    }
    __asm__ volatile("" : : "r"(sum));
}

void ParseTitle(uint32_t title) {
    const std::string path = IDVDReader::DVD_PATH_PREFIX + WorkFolder().string() +
                             IDVDReader::DVD_TITLE_PREFIX + std::to_string(title);
    const SP<IParser> parser = Quilex::Proc::CreateParserFF(
        Quilex::Core::DataInputMemory::Create(nullptr, 0, Quilex::ioPath(path)),
        Quilex::Proc::SettingsParser(), nullptr);
    parser->GetFormatFile();
    const Quilex::avTime duration = parser->GetDuration();
    const uint32_t streams = parser->GetStreamCount();
    for (uint32_t i = 0; i < streams; ++i) {
        parser->GetStreamType(i);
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
            parser->Seek(seekStream, 0);
            ReadPackets(*parser, MAX_PACKETS_AFTER_SEEK);
        },
        false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilex_fuzz::Quiet();
    Pristine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteDisc(Damage(data, size));
    quilex_fuzz::Tolerate([] { ListDisc(); }, false);
    for (uint32_t title = 1; title <= 2; ++title) {
        quilex_fuzz::Tolerate([&] { ParseTitle(title); }, false);
    }
    // libFuzzer may end the process without running exit handlers: nothing is left over.
    RemoveWorkFolder();
    return 0;
}
