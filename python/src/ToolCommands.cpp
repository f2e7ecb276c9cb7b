#include "ToolCommands.h"

#include <iostream>
#include <sstream>

#include "FFmpegLog.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "RecordingTracker.h"
#include "StderrLog.h"

namespace Quilex::Python {
namespace {

// The library's log lines go to stderr through the tool's sink (escaped, repeats counted),
// and FFmpeg's messages with them, kept to errors, as they do in quilex-probe. One sink
// for the process: glog has one set of sinks, and each would get every line.
std::ostream& StderrWithLoggingSetUp() {
    if (!google::IsGoogleLoggingInitialized()) {
        google::InitGoogleLogging("quilex");
    }
    av_log_set_level(AV_LOG_ERROR);
    Probe::SendFFmpegMessagesToLog();
    return std::cerr;
}

Probe::StderrLog& ToolLog() {
    static Probe::StderrLog log(StderrWithLoggingSetUp());
    return log;
}

}  // namespace

const std::shared_ptr<const Probe::Plugin>& LinkedPlugin() {
    ToolLog();  // set up before the plug-in first logs
    static const std::shared_ptr<const Probe::Plugin> plugin = Probe::Plugin::Linked();
    return plugin;
}

std::string RunToolCommand(const Probe::Command& command, const Probe::ParsedArgs& args) {
    std::ostringstream out;
    // Each run has its tracker: what the library reports of one source stays with it.
    Probe::CommandContext context{out, ToolLog(), *LinkedPlugin(),
                                  MakeRef<Probe::RecordingTracker>(), false};
    command.run(args, context);
    return out.str();
}

std::string WithoutLineBreak(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace Quilex::Python
