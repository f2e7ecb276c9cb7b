// Command-line parsing shared by every command: "--name value", "--name=value",
// positionals, --help, and the number conversions of option values.
#include <charconv>
#include <sstream>

#include "Command.h"

namespace Quilex::Probe {
namespace {

// Takes the name without its dashes. The pointer refers into command.options, so it must not
// outlive the command.
const OptionRule* FindOption(const Command& command, const std::string& name) {
    for (const OptionRule& option : command.options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// The whole of `text` as a number of type T, or nullopt (from_chars refuses a sign on
// unsigned types, and any text around the digits is refused here).
template <class T>
std::optional<T> ToNumber(const std::string& text) {
    T value{};
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Both checks are needed. "12x" converts without an error but stops at the x, so ptr is not
    // the end; an empty text or a number too large for T sets ec.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// For options the command can't do without. The reference points into this object's map and is
// valid only as long as the entry is. A flag that was given yields an empty string.
const std::string& ParsedArgs::Get(const std::string& option) const {
    const auto it = options.find(option);
    if (it == options.end()) {
        throw UsageError("missing --" + option);
    }
    return it->second;
}

// The counterpart of Get for options that may be left out: absence is a normal result, and the
// text is returned as a copy.
std::optional<std::string> ParsedArgs::Find(const std::string& option) const {
    const auto it = options.find(option);
    if (it == options.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The full 32-bit range is accepted and nothing beyond it: 4294967295 passes, while 4294967296 and
// -1 end in the usage error. Narrower limits are up to the caller.
uint32_t ParsedArgs::GetUnsigned(const std::string& option) const {
    const std::string& text = Get(option);
    const auto value = ToNumber<uint32_t>(text);
    if (!value) {
        throw UsageError("--" + option + " wants a non-negative number, not '" + text + "'");
    }
    return *value;
}

uint64_t ParsedArgs::GetUnsigned64(const std::string& option) const {
    const std::string& text = Get(option);
    const auto value = ToNumber<uint64_t>(text);
    if (!value) {
        throw UsageError("--" + option + " wants a non-negative number, not '" + text + "'");
    }
    return *value;
}

std::pair<uint32_t, int64_t> ParseSeekTarget(const std::string& text) {
    const auto colon = text.find(':');
    // The text is split at the first colon: "0:1500000" gives stream 0 and 1500000 microseconds.
    // Without a colon both parts stay empty; the test is needed for the time as well, since npos +
    // 1 is 0 and would take the whole text.
    const auto stream =
        colon == std::string::npos ? std::nullopt : ToNumber<uint32_t>(text.substr(0, colon));
    const auto time =
        colon == std::string::npos ? std::nullopt : ToNumber<int64_t>(text.substr(colon + 1));
    if (!stream || !time) {
        throw UsageError("--seek wants STREAM:MICROSECONDS, not '" + text + "'");
    }
    // A time before the start is a mistake in the command line, not a refusal by the source.
    if (*time < 0) {
        throw UsageError("--seek wants a time of 0 or more microseconds, not '" + text + "'");
    }
    return {*stream, *time};
}

// Returns nullopt when help is asked for, before missing arguments are checked, so "--help" alone
// is enough. A mistake standing before it on the command line still throws first.
std::optional<ParsedArgs> ParseCommandArguments(const Command& command,
                                                const std::vector<std::string>& args) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as positionals. One that starts with a dash, such
        // as "-5", does so only after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        }
        // "-j N" is the usual spelling of a job count.
        const bool shortJobs = arg == "-j" && FindOption(command, "jobs");
        // Only the exact argument "-j" is accepted as a short form, with the count as the next
        // argument; "-j4" is refused here.
        if (arg.rfind("--", 0) != 0 && !shortJobs) {
            throw UsageError("unknown option " + arg);
        }
        std::string name = shortJobs ? std::string("jobs") : arg.substr(2);
        std::optional<std::string> value;
        // Split at the first '=', so "--output=a=b" gives the value "a=b" and "--output=" an empty
        // value that still counts as given. The value must be taken before resize cuts it off.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionRule* rule = FindOption(command, name);
        if (!rule) {
            throw UsageError("unknown option --" + name);
        }
        if (rule->flag) {
            if (value) {
                throw UsageError("--" + name + " takes no value");
            }
            value = "";
        } else if (!value) {
            if (i + 1 >= args.size()) {
                throw UsageError("--" + name + " needs a value");
            }
            // The next argument is taken whatever it looks like, so "--at -1" gives "-1", and a
            // "--help" in this place is a value too.
            value = args[++i];
        }
        // emplace doesn't replace an existing entry, which is how a repeat is noticed. "-j 2
        // --jobs 4" is one as well, as both are stored as "jobs".
        if (!parsed.options.emplace(name, *value).second) {
            throw UsageError("--" + name + " given twice");
        }
    }
    // Names the first one not given: with two wanted and one present, that is positionals[1]. A
    // repeating last positional must therefore appear at least once.
    if (parsed.positional.size() < command.positionals.size()) {
        throw UsageError("missing " + command.positionals[parsed.positional.size()]);
    }
    if (parsed.positional.size() > command.positionals.size() && !command.lastPositionalRepeats) {
        throw UsageError("unexpected argument '" + parsed.positional[command.positionals.size()] +
                         "'");
    }
    // Can only be checked after the loop, since options may come in any order.
    for (const OptionRule& option : command.options) {
        if (option.required && !parsed.Has(option.name)) {
            throw UsageError("missing --" + option.name);
        }
    }
    return parsed;
}

std::string CommandHelp(const Command& command) {
    std::ostringstream text;
    text << "usage: quilex-probe " << command.name;
    for (const std::string& p : command.positionals) {
        text << ' ' << p;
    }
    if (command.lastPositionalRepeats) {
        text << "...";
    }
    for (const OptionRule& option : command.options) {
        // An optional option is put in brackets and a flag shows no value name, giving forms such
        // as "--output FILE", "[--width N]" and "[--force]".
        text << ' ' << (option.required ? "" : "[") << "--" << option.name
             << (option.flag ? "" : " " + option.valueName) << (option.required ? "" : "]");
    }
    text << "\n\n" << command.summary << "\n";
    if (!command.details.empty()) {
        text << "\n" << command.details << "\n";
    }
    text << "\noptions:\n";
    for (const OptionRule& option : command.options) {
        text << "  --" << option.name << (option.flag ? "" : " " + option.valueName) << "\n      "
             << option.help << "\n";
    }
    // These two are written out by hand because the loop above lists only the command's own
    // options.
    text << "  -v N\n      glog verbose level (logs go to stderr)\n"
         << "  --help\n      this text\n";
    return text.str();
}

}  // namespace Quilex::Probe
