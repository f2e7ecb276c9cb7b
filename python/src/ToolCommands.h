#pragma once
// quilex-probe's commands run inside the Python process: the module gives what the tool
// prints, because it runs the tool's own code.
#include <memory>
#include <string>

#include "Command.h"
#include "Plugin.h"

namespace Quilex::Python {

// The plug-in linked into the module, registered once. Shared, so that a batch worker
// left behind on a source that hangs keeps it alive whatever else goes away.
const std::shared_ptr<const Probe::Plugin>& LinkedPlugin();

// Runs `command` with `args` as the tool would and returns what it printed on stdout.
// Throws what the command throws (UsageError for bad arguments, the library's exception
// for a refused source). Touches no Python object: callable without the GIL.
std::string RunToolCommand(const Probe::Command& command, const Probe::ParsedArgs& args);

// `text` without the line break the tool ends each JSON line with.
std::string WithoutLineBreak(std::string text);

}  // namespace Quilex::Python
