// quilex-probe: a command-line host for the parser library. It opens sources the way a
// pipeline does and prints what the library found as JSON on stdout.
//
// Exit status: 0 success, 1 usage error, 2 the library refused the source (stderr then
// ends with one JSON error object).
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "ErrorReport.h"
#include "FFmpegLog.h"
#include "Host/Core/PrintableText.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/FilterLibrary.h"
#include "Plugin.h"
#include "RecordingTracker.h"
#include "StderrLog.h"

namespace Quilex::Probe {
namespace {

const std::vector<std::reference_wrapper<const Command>>& AllCommands() {
    static const std::vector<std::reference_wrapper<const Command>> commands = {
        InfoCommand(), PacketsCommand(), ExtractCommand(),
        NalCommand(),  DvdCommand(),     ThumbnailCommand()};
    return commands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& command : AllCommands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

std::string GeneralHelp() {
    std::string text =
        "usage: quilex-probe COMMAND ARGS... [-v N] [--plugin PATH]\n"
        "\nShows what the parser library finds in a media source, as JSON on stdout.\n"
        "\ncommands:\n";
    for (const Command& command : AllCommands()) {
        text += "  " + command.name +
                std::string(10 - std::min<size_t>(9, command.name.size()), ' ') + command.summary +
                "\n";
    }
    text +=
        "\noptions for every command:\n"
        "  -v N             glog verbose level (FFmpeg's messages follow it); without it only\n"
        "                   warnings and errors are logged\n"
        "  -v quiet, -q     no log lines at all (error objects and the progress bar stay)\n"
        "  --plugin PATH    open sources through the plug-in library at PATH, loaded and\n"
        "                   registered as a host does, instead of the linked one\n"
        "\nA source PATH of '-' is standard input: what is read of it is kept in an unnamed\n"
        "temporary file, so that the parser may go back in it (a file named '-' is './-').\n"
        "\n'quilex-probe COMMAND --help' describes a command; 'quilex-probe --version'\n"
        "prints the library's version and the FFmpeg versions it runs with.\n"
        "Exit status: 0 success, 1 usage error, 2 the library refused the source (or the\n"
        "plug-in could not be loaded); then\n"
        "stderr ends with {\"error\": ..., \"code\": ..., \"path\": ...}.\n";
    return text;
}

// The command line without the options that may stand anywhere: "-v N" (N is 0 when
// absent), "-v quiet" or "-q", and "--plugin PATH".
struct CommandLine {
    std::vector<std::string> args;
    int verbosity = 0;
    bool quiet = false;
    std::optional<std::string> plugin;
};

CommandLine SplitGlobalOptions(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            line.args.insert(line.args.end(), argv + i, argv + argc);
            break;
        }
        if (arg == "--plugin") {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                throw UsageError("--plugin needs the path of a plug-in library");
            }
            line.plugin = argv[++i];
            continue;
        }
        if (arg == "-q") {
            line.quiet = true;
            continue;
        }
        if (arg != "-v") {
            line.args.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) {
            throw UsageError("-v needs a level");
        }
        const std::string level = argv[++i];
        if (level == "quiet") {
            line.quiet = true;
            continue;
        }
        const auto [ptr, ec] =
            std::from_chars(level.data(), level.data() + level.size(), line.verbosity);
        if (ec != std::errc() || ptr != level.data() + level.size() || line.verbosity < 0) {
            throw UsageError("-v wants a non-negative number, not '" + level + "'");
        }
    }
    return line;
}

std::string VersionText(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

// The library's version and those of the FFmpeg libraries loaded at run time (which may
// differ from the headers the library was built with).
std::string Versions() {
    return std::string("quilex ") + QUILEX_VERSION + "\n" + "FFmpeg " + av_version_info() + "\n" +
           "libavformat " + VersionText(avformat_version()) + "\n" + "libavcodec " +
           VersionText(avcodec_version()) + "\n" + "libavutil " + VersionText(avutil_version()) +
           "\n" + "libavfilter " + VersionText(Proc::FilterLibrary::Get().version()) + "\n" +
           "libswscale " + VersionText(swscale_version()) + "\n";
}

// Logs go to stderr only (through StderrLog, FFmpeg's messages too). By default only what
// a user may act on: warnings and errors, FFmpeg's errors. -v raises glog's verbose level
// and, with it, FFmpeg's own messages; quiet writes no log line at all.
void ConfigureLogging(const char* program, int verbosity, bool quiet) {
    FLAGS_v = quiet ? -1 : verbosity;
    // Information lines are the library's account of what it did: asked for with -v.
    FLAGS_minloglevel = quiet           ? google::GLOG_FATAL
                        : verbosity > 0 ? google::GLOG_INFO
                                        : google::GLOG_WARNING;
    google::InitGoogleLogging(program);
    int ffmpegLevel = AV_LOG_ERROR;
    if (quiet) {
        ffmpegLevel = AV_LOG_QUIET;
    } else if (verbosity >= 4000) {
        ffmpegLevel = AV_LOG_DEBUG;
    } else if (verbosity >= 30) {
        ffmpegLevel = AV_LOG_VERBOSE;
    } else if (verbosity >= 1) {
        ffmpegLevel = AV_LOG_WARNING;
    }
    av_log_set_level(ffmpegLevel);
    SendFFmpegMessagesToLog();
}

int UsageFailure(const std::string& message, const std::string& command) {
    std::cerr << "quilex-probe: " << Core::PrintableText(message) << "\n"
              << "Try 'quilex-probe " << (command.empty() ? "" : command + " ") << "--help'.\n";
    return 1;
}

int Run(int argc, char** argv) {
    CommandLine line;
    try {
        line = SplitGlobalOptions(argc, argv);
    } catch (const UsageError& e) {
        return UsageFailure(e.what(), "");
    }
    ConfigureLogging(argv[0], line.verbosity, line.quiet);
    StderrLog log(std::cerr);

    if (line.args.empty()) {
        std::cerr << GeneralHelp();
        return 1;
    }
    const std::string& name = line.args.front();
    if (name == "--help" || name == "-h" || name == "help") {
        std::cout << GeneralHelp();
        return 0;
    }
    if (name == "--version") {
        std::cout << Versions();
        return 0;
    }
    const Command* command = FindCommand(name);
    if (!command) {
        return UsageFailure("unknown command '" + name + "'", "");
    }

    std::optional<ParsedArgs> args;
    try {
        args = ParseCommandArguments(*command, {line.args.begin() + 1, line.args.end()});
    } catch (const UsageError& e) {
        return UsageFailure(e.what(), command->name);
    }
    if (!args) {
        std::cout << CommandHelp(*command);
        return 0;
    }

    // Every command takes the source path first.
    const std::string path = args->positional.empty() ? std::string() : args->positional.front();
    // Loaded before the source is touched; outlives every object the plug-in makes,
    // the exception of a failed command included.
    std::unique_ptr<Plugin> plugin;
    try {
        plugin = line.plugin ? Plugin::Load(*line.plugin) : Plugin::Linked();
    } catch (...) {
        ReportFailure(std::cerr, std::current_exception(), line.plugin.value_or(""), nullptr);
        return 2;
    }
    CommandContext ctx{std::cout, log, *plugin, MakeRef<RecordingTracker>(),
                       ::isatty(STDERR_FILENO) == 1};
    try {
        command->run(*args, ctx);
        std::cout.flush();
        if (!std::cout) {
            throw std::runtime_error("Can't write to standard output");
        }
    } catch (const UsageError& e) {
        return UsageFailure(e.what(), command->name);
    } catch (const SourcesRefused&) {
        return 2;
    } catch (...) {
        log.Flush();  // the error object stays the last line of stderr
        // Quiet leaves the error object alone on stderr.
        ReportFailure(std::cerr, std::current_exception(), path,
                      line.quiet ? nullptr : ctx.tracker.get());
        return 2;
    }
    for (const std::string& entry : ctx.tracker->Lines()) {
        VLOG(1) << entry;
    }
    return 0;
}

}  // namespace
}  // namespace Quilex::Probe

int main(int argc, char** argv) {
    // Packet listings are long: let std::cout buffer on its own.
    std::ios::sync_with_stdio(false);
    // Each stream has one writer. Tied, every log line (from any worker of a batch) would
    // flush std::cout from the logging thread while the batch's writer fills it.
    std::cerr.tie(nullptr);
    return Quilex::Probe::Run(argc, argv);
}
