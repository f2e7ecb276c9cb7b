#pragma once
// The settings probe(), open() and probe_many() take as keyword arguments, named as the
// info command's options are (overall_duration is --overall-duration).
#include <cstdint>
#include <optional>
#include <string>

#include "Command.h"
#include "Proc/Parsers/ParserFF/SettingsParser.h"

namespace Quilex::Python {

struct SourceSettings {
    std::optional<std::string> overallDuration;  // "shortest", "longest" or "unknown"
    std::optional<int64_t> streamDuration;       // 0 to 3
    std::optional<std::string> charset;
    std::optional<int64_t> maxOpenBytes;   // 0: no limit
    std::optional<double> maxOpenSeconds;  // 0: no limit
};

// The info command's arguments for `path` with these settings: the command checks them
// itself, and throws UsageError as it does on its command line.
Probe::ParsedArgs InfoArguments(const std::string& path, const SourceSettings& settings);

// The parser settings info opens a source with for these settings. Throws UsageError for
// values info refuses.
Proc::SettingsParser ParserSettings(const SourceSettings& settings);

}  // namespace Quilex::Python
