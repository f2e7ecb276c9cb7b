/*
 * Turns one SourceSettings into the two forms its users need: command arguments for probe and the
 * batch, and parser settings for a source that is opened directly. InfoArguments only writes
 * values out as text and checks nothing, while ParserSettings validates the two duration modes
 * itself.
 */
#include "Settings.h"

#include <cstdio>

#include "Source.h"

namespace Quilex::Python {
namespace {

// Seventeen digits: the command reads back the very double it was given.
std::string ExactText(double value) {
    // The longest result, such as "-1.7976931348623157e+308", has 24 characters, so it fits with
    // its terminator. 0.1 is written as "0.10000000000000001".
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The modes as info numbers them (Proc::SettingsParser).
uint32_t OverallDurationMode(const std::optional<std::string>& name) {
    if (!name || *name == "shortest") {
        return 0;
    }
    if (*name == "longest") {
        return 1;
    }
    if (*name == "unknown") {
        return 2;
    }
    throw Probe::UsageError("overall_duration wants 'shortest', 'longest' or 'unknown', not '" +
                            *name + "'");
}

uint32_t StreamDurationMode(std::optional<int64_t> mode) {
    if (!mode) {
        return 0;
    }
    if (*mode < 0 || *mode > 3) {
        throw Probe::UsageError("stream_duration wants 0, 1, 2 or 3");
    }
    return static_cast<uint32_t>(*mode);
}

}  // namespace

Probe::ParsedArgs InfoArguments(const std::string& path, const SourceSettings& settings) {
    Probe::ParsedArgs args;
    args.positional.push_back(path);
    // Only settings that were given become options. An explicit 0 for a limit is passed on as "0"
    // and so stays distinct from one not given.
    if (settings.overallDuration) {
        args.options["overall-duration"] = *settings.overallDuration;
    }
    if (settings.streamDuration) {
        args.options["stream-duration"] = std::to_string(*settings.streamDuration);
    }
    if (settings.charset) {
        args.options["charset"] = *settings.charset;
    }
    if (settings.maxOpenBytes) {
        args.options["max-open-bytes"] = std::to_string(*settings.maxOpenBytes);
    }
    if (settings.maxOpenSeconds) {
        args.options["max-open-seconds"] = ExactText(*settings.maxOpenSeconds);
    }
    return args;
}

Proc::SettingsParser ParserSettings(const SourceSettings& settings) {
    // The open budget goes through the tool's own reading of it.
    Probe::ParsedArgs budget = InfoArguments("", settings);
    // The modes are checked before WithOpenBudget is entered. When both are bad, which one is
    // reported is not fixed, as C++ leaves the order of arguments open.
    return Probe::WithOpenBudget(Proc::SettingsParser(OverallDurationMode(settings.overallDuration),
                                                      StreamDurationMode(settings.streamDuration),
                                                      settings.charset.value_or("")),
                                 budget);
}

}  // namespace Quilex::Python
