#pragma once
// Opening a source the way a host does: a byte input for the path, then the parser
// factory the plug-in registered, with the settings and the tool's tracker.
#include <string>
#include <vector>

#include "Command.h"
#include "Host/Core/DataInput.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Host/Pipeline/IParser.h"
#include "Plugin.h"
#include "Proc/Parsers/ParserFF/SettingsParser.h"

namespace Quilex::Probe {

// The PATH that names standard input (a file named "-" is "./-").
inline const std::string STANDARD_INPUT_PATH = "-";

// A file input for a file path; standard input for "-". A DVD title path ("dvd://disc:title=N")
// names no file, so it travels as an input that carries only the path, and the factory decides.
SP<Core::IDataInput> CreateSourceInput(const std::string& path);

// Through the plug-in's registered parser factory.
SP<Proc::IParser> OpenParser(const Plugin& plugin, const std::string& path,
                             const Proc::SettingsParser& settings, const SP<ICoreTracker>& tracker);

// The options of a command that opens a source: `own`, then --max-open-bytes and
// --max-open-seconds, the budget of the analysis at open.
std::vector<OptionRule> WithOpenBudgetOptions(std::vector<OptionRule> own);
// `settings` with the open budget the command line gives, where it gives one. Throws
// UsageError for a value that is not a non-negative number.
Proc::SettingsParser WithOpenBudget(Proc::SettingsParser settings, const ParsedArgs& args);

// The stream index of a --stream option, checked against the parser's stream count.
Index CheckedStreamIndex(const Proc::IParser& parser, uint32_t stream);

}  // namespace Quilex::Probe
