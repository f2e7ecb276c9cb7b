// info: the file description, durations, size, seek stream and every stream's
// description.
#include <exception>

#include "Command.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Json.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "RecordingTracker.h"
#include "Source.h"
#include "TextSummary.h"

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

// The profile of an H.264 or HEVC stream, read from its parameter sets ("High",
// "Main 10"); "" for other codecs and for parameter sets that do not decode.
std::string ParameterSetProfile(const Conf::IFormatCodec& description) {
    namespace CP = Proc::CodecParsers;
    const Core::Property* codec =
        description.Properties().FindChild(Conf::IFormatCodec::TAG_CODEC_ID);
    const std::string codecId = codec && codec->HasValue() ? codec->GetString() : std::string();
    const SP<const IBlob> extradata = description.GetExtradata();
    if (!extradata || extradata->GetSize() == 0) {
        return {};
    }
    const char* name = nullptr;
    try {
        if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H264) {
            CP::SPS_decoded sps;
            CP::DecodeSPS(extradata->GetDataConst(), extradata->GetSize(), sps);
            name = avcodec_profile_name(AV_CODEC_ID_H264, sps.profile_idc);
        } else if (codecId == "hevc") {
            const SP<const IBlob> annexB = CP::HEVC_Extradata_hvcCtoAnnexB(extradata);
            CP::HEVC_SPS sps;
            CP::HEVCDecodeSPS(annexB->GetDataConst(), annexB->GetSize(), sps);
            name = avcodec_profile_name(AV_CODEC_ID_HEVC, sps.ptl.general_profile_idc);
        }
    } catch (const std::exception&) {
        return {};  // a damaged parameter set only costs the summary its profile
    }
    return name ? name : "";
}

Json DescribeParser(const std::string& path, Proc::IParser& parser, bool withProfiles) {
    Json info;
    info["path"] = path;
    info["format"] = DescriptionToJson(parser.GetFormatFile());
    info["duration"] = parser.GetDuration();
    info["size"] = parser.GetSize();
    info["seek_stream"] = parser.GetSeekStream();
    Json streams = Json::array();
    for (Index i = 0; i < parser.GetStreamCount(); ++i) {
        Json stream;
        stream["index"] = i;
        stream["type"] = MediaTypeName(parser.GetStreamType(i));
        stream["duration"] = parser.GetStreamDuration(i);
        const SP<const Conf::IFormatCodec> description = parser.GetStreamExtInfo(i);
        stream["description"] = DescriptionToJson(description);
        if (withProfiles && description && stream["description"].is_object() &&
            !stream["description"].contains(Conf::IFormatCodec::TAG_PROFILE)) {
            if (const std::string profile = ParameterSetProfile(*description); !profile.empty()) {
                stream["description"][Conf::IFormatCodec::TAG_PROFILE] = profile;
            }
        }
        streams.push_back(std::move(stream));
    }
    info["streams"] = std::move(streams);
    return info;
}

void RunInfo(const ParsedArgs& args, CommandContext& ctx) {
    const std::string& path = args.positional[0];
    const Proc::SettingsParser settings =
        WithOpenBudget(Proc::SettingsParser(OverallDurationMode(args), StreamDurationMode(args),
                                            args.Find("charset").value_or("")),
                       args);
    const SP<Proc::IParser> parser = OpenParser(ctx.plugin, path, settings, ctx.tracker);
    const bool text = args.Has("text");
    const Json info = DescribeParser(path, *parser, text);
    if (text) {
        ctx.out << SummaryText(info);
    } else {
        WriteJsonLine(ctx.out, info);
    }
}

}  // namespace

const Command& InfoCommand() {
    static const Command command{
        "info",
        "describe the file and its streams",
        {"PATH"},
        WithOpenBudgetOptions({
            {"overall-duration", "shortest|longest|unknown",
             "the file duration when the container's own is missing or not trusted and the\n"
             "      streams' durations replace it: the shortest stream's (default), the\n"
             "      longest's, or unknown; a container duration that is trusted is kept\n"
             "      whatever this says"},
            {"stream-duration", "0|1|2|3",
             "what a stream's duration is: 0 the file's (default), 1 the shortest stream's, "
             "2 the longest stream's, 3 the stream's own"},
            {"charset", "NAME", "charset of a text subtitle file (default: detected)"},
            {"text", "", "a summary for people instead of JSON", false, true},
        }),
        "Prints {\"path\", \"format\", \"duration\" (us), \"size\" (bytes), \"seek_stream\",\n"
        "\"streams\": [{\"index\", \"type\", \"duration\" (us), \"description\"}]}.\n"
        "With --text: a General section and one section per stream, as a person reads them.",
        RunInfo,
    };
    return command;
}

}  // namespace Quilex::Probe
