/*
 * Turns a path from the command line into an open parser and reads the options that limit the
 * analysis at open. CreateSourceInput picks the kind of input from the text of the path, and
 * OpenParser passes it to the plug-in. WithOpenBudgetOptions declares the option names that
 * WithOpenBudget later looks up, so the two must change together.
 */
#include "Source.h"

#include <cmath>
#include <cstdlib>

#include "Command.h"
#include "Host/Pipeline/IDVDReader.h"
#include "StandardInput.h"

namespace Quilex::Probe {

SP<Core::IDataInput> CreateSourceInput(const std::string& path) {
    if (path == STANDARD_INPUT_PATH) {
        return CreateStandardInput();
    }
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

std::vector<OptionRule> WithOpenBudgetOptions(std::vector<OptionRule> own) {
    // A default-built settings object supplies the numbers in the help text, so the help follows a
    // change of the defaults.
    const Proc::SettingsParser defaults;
    own.push_back({"max-open-bytes", "N",
                   "bytes the analysis at open may read, 0 = no limit (default " +
                       std::to_string(defaults.maxOpenBytes) +
                       "); past it a duration is estimated"});
    // The cast to int keeps std::to_string from printing six decimals, as in "20.000000".
    own.push_back({"max-open-seconds", "S",
                   "seconds the analysis at open may take, 0 = no limit (default " +
                       std::to_string(static_cast<int>(defaults.maxOpenSeconds)) + ")"});
    return own;
}

Proc::SettingsParser WithOpenBudget(Proc::SettingsParser settings, const ParsedArgs& args) {
    if (args.Has("max-open-bytes")) {
        settings.maxOpenBytes = args.GetUnsigned64("max-open-bytes");
    }
    // strtod stops at the first character it can't use, so "12s" is caught by the end test. An
    // empty text passes that test and needs its own, and isfinite turns away "inf", "nan" and an
    // overflowing "1e999".
    if (const auto text = args.Find("max-open-seconds")) {
        char* end = nullptr;
        const double seconds = std::strtod(text->c_str(), &end);
        if (text->empty() || end != text->c_str() + text->size() || !std::isfinite(seconds) ||
            seconds < 0) {
            throw UsageError("--max-open-seconds wants a non-negative number, not '" + *text + "'");
        }
        settings.maxOpenSeconds = seconds;
    }
    return settings;
}

Index CheckedStreamIndex(const Proc::IParser& parser, uint32_t stream) {
    const uint32_t count = parser.GetStreamCount();
    // Indexes start at 0: with 2 streams, 1 is the last one accepted, and a source without streams
    // accepts none.
    if (stream >= count) {
        throw UsageError("stream " + std::to_string(stream) + " does not exist (the source has " +
                         std::to_string(count) + " stream" + (count == 1 ? ")" : "s)"));
    }
    return stream;
}

}  // namespace Quilex::Probe
