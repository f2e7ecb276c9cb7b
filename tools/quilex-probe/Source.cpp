#include "Source.h"

#include "Command.h"
#include "Host/Pipeline/IDVDReader.h"

namespace Quilex::Probe {

SP<Core::IDataInput> CreateSourceInput(const std::string& path) {
    if (path.find(Proc::IDVDReader::DVD_PATH_PREFIX) != std::string::npos) {
        return Core::DataInputMemory::Create(nullptr, 0, ioPath(path));
    }
    return Core::DataInputFile::Create(ioPath(path));
}

SP<Proc::IParser> OpenParser(const Plugin& plugin, const std::string& path,
                             const Proc::SettingsParser& settings,
                             const SP<ICoreTracker>& tracker) {
    return plugin.OpenParser(CreateSourceInput(path), settings, tracker);
}

Index CheckedStreamIndex(const Proc::IParser& parser, uint32_t stream) {
    const uint32_t count = parser.GetStreamCount();
    if (stream >= count) {
        throw UsageError("stream " + std::to_string(stream) + " does not exist (the source has " +
                         std::to_string(count) + " stream" + (count == 1 ? ")" : "s)"));
    }
    return stream;
}

}  // namespace Quilex::Probe
