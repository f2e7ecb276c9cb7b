// info: the file description, durations, size, seek stream and every stream's
// description.
#include "Command.h"
#include "Json.h"
#include "RecordingTracker.h"
#include "Source.h"

namespace Quilex::Probe {
namespace {

uint32_t OverallDurationMode(const ParsedArgs& args) {
    const auto text = args.Find("overall-duration");
    if (!text || *text == "shortest") {
        return 0;
    }
    if (*text == "longest") {
        return 1;
    }
    if (*text == "unknown") {
        return 2;
    }
    throw UsageError("--overall-duration wants shortest, longest or unknown, not '" + *text + "'");
}

uint32_t StreamDurationMode(const ParsedArgs& args) {
    if (!args.Has("stream-duration")) {
        return 0;
    }
    const uint32_t mode = args.GetUnsigned("stream-duration");
    if (mode > 3) {
        throw UsageError("--stream-duration wants 0, 1, 2 or 3");
    }
    return mode;
}

void RunInfo(const ParsedArgs& args, CommandContext& ctx) {
    const std::string& path = args.positional[0];
    const Proc::SettingsParser settings(OverallDurationMode(args), StreamDurationMode(args),
                                        args.Find("charset").value_or(""));
    const SP<Proc::IParser> parser = OpenParser(ctx.plugin, path, settings, ctx.tracker);

    Json info;
    info["path"] = path;
    info["format"] = DescriptionToJson(parser->GetFormatFile());
    info["duration"] = parser->GetDuration();
    info["size"] = parser->GetSize();
    info["seek_stream"] = parser->GetSeekStream();
    Json streams = Json::array();
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        Json stream;
        stream["index"] = i;
        stream["type"] = MediaTypeName(parser->GetStreamType(i));
        stream["duration"] = parser->GetStreamDuration(i);
        stream["description"] = DescriptionToJson(parser->GetStreamExtInfo(i));
        streams.push_back(std::move(stream));
    }
    info["streams"] = std::move(streams);
    WriteJsonLine(ctx.out, info);
}

}  // namespace

const Command& InfoCommand() {
    static const Command command{
        "info",
        "describe the file and its streams",
        {"PATH"},
        {
            {"overall-duration", "shortest|longest|unknown",
             "the file duration when the container's own is missing or not trusted and the\n"
             "      streams' durations replace it: the shortest stream's (default), the\n"
             "      longest's, or unknown; a container duration that is trusted is kept\n"
             "      whatever this says"},
            {"stream-duration", "0|1|2|3",
             "what a stream's duration is: 0 the file's (default), 1 the shortest stream's, "
             "2 the longest stream's, 3 the stream's own"},
            {"charset", "NAME", "charset of a text subtitle file (default: detected)"},
        },
        "Prints {\"path\", \"format\", \"duration\" (us), \"size\" (bytes), \"seek_stream\",\n"
        "\"streams\": [{\"index\", \"type\", \"duration\" (us), \"description\"}]}.",
        RunInfo,
    };
    return command;
}

}  // namespace Quilex::Probe
