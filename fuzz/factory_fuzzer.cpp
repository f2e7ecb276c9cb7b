// The plug-in's factory routing: what Registrator registers, asked as a host asks it, with
// any path and any bytes. The path decides between the file parser (by extension, UTF-16
// subtitles converted first) and the DVD title parser (dvd:// paths); the bytes are the
// source. Refusals of the Quilex::Exception family are fine; anything else escaping, a
// crash, a sanitizer report or a hang is a fault.
//
// Input: [path length: 1][path][source bytes]. Every '/' of the path becomes '_', so that
// a path (a DVD path's disc part included) names at most a file in the working folder,
// which fuzz/run.sh keeps empty: the target never reads the machine's files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Pipeline/Registry.h"
#include "Proc/Parsers/ParserFF/Export.h"
#include "Proc/Parsers/ParserFF/SettingsParser.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Quilex::SP;
using Quilex::Proc::IParser;

constexpr size_t MAX_PACKETS = 200;

// What the plug-in registers, kept as a host's registry keeps it.
class RecordingRegistry : public Quilex::Proc::IRegistry {
public:
    void RegisterParserCreator(const SP<Quilex::Proc::IParserCreator>& creator) override {
        creators.push_back(creator);
    }
    void RegisterParserFactory(const std::string&, Quilex::Proc::ParserFactory f) override {
        factory = f;
    }
    void RegisterDVDReaderFactory(Quilex::Proc::DVDReaderFactory) override {}

    std::vector<SP<Quilex::Proc::IParserCreator>> creators;
    Quilex::Proc::ParserFactory factory = nullptr;
};

const RecordingRegistry& Registered() {
    static const RecordingRegistry registry = [] {
        RecordingRegistry r;
        Registrator(&r);
        return r;
    }();
    return registry;
}

void Exercise(const uint8_t* data, size_t size) {
    if (size < 1) {
        return;
    }
    const size_t pathSize = std::min<size_t>(data[0], size - 1);
    std::string path(reinterpret_cast<const char*>(data + 1), pathSize);
    for (char& c : path) {
        c = c == '/' ? '_' : c;
    }
    const uint8_t* source = data + 1 + pathSize;
    const size_t sourceSize = size - 1 - pathSize;

    const RecordingRegistry& registry = Registered();
    if (!registry.factory || registry.creators.empty()) {
        quilex_fuzz::Fault("Registrator registered no parser factory or creator");
    }
    // The first path byte picks a format's creator; the factory itself otherwise.
    const auto input =
        Quilex::Core::DataInputMemory::Create(source, sourceSize, Quilex::ioPath(path));
    const size_t pick = pathSize > 0 ? static_cast<uint8_t>(path[0]) : 0;
    const SP<IParser> parser =
        pick < registry.creators.size()
            ? registry.creators[pick]->Create(input, Quilex::Proc::SettingsParser(), nullptr)
            : registry.factory(input, Quilex::Proc::SettingsParser(), nullptr);
    if (!parser) {
        quilex_fuzz::Fault("a factory returned no parser and raised nothing");
    }
    for (Quilex::Index i = 0; i < parser->GetStreamCount(); ++i) {
        parser->GetStreamExtInfo(i);
    }
    for (size_t i = 0; i < MAX_PACKETS && parser->Read(); ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilex_fuzz::Quiet();
    Registered();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quilex_fuzz::Tolerate([&] { Exercise(data, size); }, false);
    return 0;
}
