#pragma once
// The commands of quilex-probe and what they share: their option tables, the parsed
// command line and the usage error.
//
// A command is one source file that defines a `const Command& XxxCommand()` returning
// its table; main.cpp lists them. Adding a command means adding its file and one line
// to that list.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Host/Core/RefCount.h"

namespace Quilex::Probe {

class Plugin;
class RecordingTracker;
class StderrLog;

// A mistake in the command line (exit status 1). Never used for a source the library
// refuses: those keep their own exception type and end with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Some of many sources were refused (exit status 2); each already has its error object
// among the command's output lines, so nothing more is reported.
class SourcesRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionRule {
    std::string name;       // without the leading "--"
    std::string valueName;  // shown in the help, e.g. "N"
    std::string help;
    bool required = false;
    bool flag = false;  // takes no value: "--name" alone; Has() tells whether it was given
};

// One command's arguments after parsing: positionals in order, options by name.
class ParsedArgs {
public:
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    bool Has(const std::string& option) const { return options.count(option) != 0; }
    // The option's text; UsageError when a required option is absent.
    const std::string& Get(const std::string& option) const;
    std::optional<std::string> Find(const std::string& option) const;
    // Whole-text conversions of an option value; UsageError when it is not a number
    // (or out of range).
    uint32_t GetUnsigned(const std::string& option) const;
    uint64_t GetUnsigned64(const std::string& option) const;
};

// What a running command may use besides its arguments.
struct CommandContext {
    std::ostream& out;     // stdout: JSON only
    StderrLog& log;        // stderr: the log, and a status line under it on a terminal
    const Plugin& plugin;  // every source is opened through what it registered
    SP<RecordingTracker> tracker;
    bool stderrIsTerminal = false;
};

struct Command {
    std::string name;
    std::string summary;                   // one line for the command list
    std::vector<std::string> positionals;  // names shown in the help, all required
    std::vector<OptionRule> options;
    std::string details;  // extra help text (may be empty)
    // Writes the command's JSON to ctx.out. Throws UsageError for bad arguments and lets
    // library exceptions through.
    void (*run)(const ParsedArgs& args, CommandContext& ctx) = nullptr;
    bool lastPositionalRepeats = false;  // "PATH...": the last one may be given many times
};

// The commands in the order the help lists them.
const Command& InfoCommand();
const Command& PacketsCommand();
const Command& ExtractCommand();
const Command& NalCommand();
const Command& DvdCommand();
const Command& ThumbnailCommand();

// Parses the arguments that follow the command name. Returns nullopt when --help (or -h)
// was asked for; throws UsageError otherwise on any mistake.
std::optional<ParsedArgs> ParseCommandArguments(const Command& command,
                                                const std::vector<std::string>& args);
// The --help text of a command.
std::string CommandHelp(const Command& command);

// Parses "A:B" (stream index, microseconds from 0 on) as --seek takes it.
std::pair<uint32_t, int64_t> ParseSeekTarget(const std::string& text);

}  // namespace Quilex::Probe
