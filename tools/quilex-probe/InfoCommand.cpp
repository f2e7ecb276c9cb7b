// info: the file description, durations, size, seek stream and every stream's
// description.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "BatchInfo.h"

#include "Command.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "InfoFacts.h"
#include "Json.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "RecordingTracker.h"
#include "Source.h"
#include "StderrLog.h"
#include "TextSummary.h"

namespace Quilex::Probe {
namespace {

// Bounds only an explicit --jobs value; the default taken from the core count is not held to it.
constexpr uint32_t MAX_JOBS = 256;
// Used for batches only: a single source is described on the calling path, with no limit from
// here.
constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT{60000};

// Turns the option's word into the number SettingsParser takes: 0 shortest, 1 longest, 2 unknown.
// A missing option and an explicit "shortest" give the same 0, and any other word is a usage
// error, never a silent default.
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
    // The value is unsigned, so the upper bound is the only check needed: 3 passes and 4 is
    // refused.
    if (mode > 3) {
        throw UsageError("--stream-duration wants 0, 1, 2 or 3");
    }
    return mode;
}

// The profile of an H.264 or HEVC stream, read from its parameter sets ("High",
// "Main 10"); "" for other codecs and for parameter sets that do not decode.
std::string ParameterSetProfile(const Conf::IFormatCodec& description) {
    namespace CP = Proc::CodecParsers;
    // The codec id decides which decoder the extradata goes to; a description without one leaves
    // the id empty, which matches neither branch below.
    const Core::Property* codec =
        description.Properties().FindChild(Conf::IFormatCodec::TAG_CODEC_ID);
    const std::string codecId = codec && codec->HasValue() ? codec->GetString() : std::string();
    const SP<const IBlob> extradata = description.GetExtradata();
    if (!extradata || extradata->GetSize() == 0) {
        return {};
    }
    // Stays null for other codecs and for a profile number libavcodec has no name for; the last
    // line turns that into "".
    const char* name = nullptr;
    try {
        if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H264) {
            CP::SPS_decoded sps;
            CP::DecodeSPS(extradata->GetDataConst(), extradata->GetSize(), sps);
            name = avcodec_profile_name(AV_CODEC_ID_H264, sps.profile_idc);
        } else if (codecId == "hevc") {
            // The HEVC decoder is given Annex B, so the hvcC form is converted first. A
            // general_profile_idc of 2 then comes out as "Main 10".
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

// Shared by the single and the batch path, so a source is described alike in both. The keys are
// printed in the order they are assigned here. Both callers pass their --text flag as
// `withProfiles`, so JSON output does not get profiles read from the parameter sets.
Json DescribeParser(const std::string& path, Proc::IParser& parser, bool withProfiles) {
    Json info;
    info["path"] = path;
    info["format"] = FileFactsJson(DescriptionToJson(parser.GetFormatFile()));
    info["duration"] = parser.GetDuration();
    info["size"] = parser.GetSize();
    info["seek_stream"] = parser.GetSeekStream();
    info["streams"] = StreamsJson(parser, withProfiles);
    return info;
}

unsigned JobCount(const ParsedArgs& args) {
    if (!args.Has("jobs")) {
        // hardware_concurrency() may return 0 when the count is not known; max() keeps at least
        // one job.
        return std::max(1u, std::thread::hardware_concurrency());
    }
    const uint32_t jobs = args.GetUnsigned("jobs");
    if (jobs < 1 || jobs > MAX_JOBS) {
        throw UsageError("-j wants 1 to " + std::to_string(MAX_JOBS) + " jobs");
    }
    return jobs;
}

std::chrono::milliseconds TimeLimit(const ParsedArgs& args) {
    if (!args.Has("time-limit")) {
        return DEFAULT_TIME_LIMIT;
    }
    const uint32_t seconds = args.GetUnsigned("time-limit");
    if (seconds < 1) {
        throw UsageError("--time-limit wants at least 1 second");
    }
    // Converts to milliseconds without loss: 90 becomes 90000 ms, and even the largest 32-bit
    // count of seconds fits.
    return std::chrono::seconds(seconds);
}

// One place for the summary's options, so --full means the same for one source and for many.
SummaryOptions TextOptions(const ParsedArgs& args) { return SummaryOptions{args.Has("full")}; }

// Many sources: one line each (with --text, one summary each, a blank line after it), in
// order, described in parallel.
void RunBatchInfo(const std::vector<std::string>& sources, const Proc::SettingsParser& settings,
                  const ParsedArgs& args, CommandContext& ctx) {
    const Plugin& plugin = ctx.plugin;
    const bool text = args.Has("text");
    const SummaryOptions textOptions = TextOptions(args);
    // Each source gets its own parser and tracker; the plug-in's factories keep no state.
    const DescribeFunction describe = [&plugin, &settings, text,
                                       textOptions](const std::string& path) {
        // A named object, so it lives until this source's description is finished; an unnamed
        // temporary would be gone at the end of the line.
        const LogSourceName logName(path);
        const SP<RecordingTracker> tracker = MakeRef<RecordingTracker>();
        const SP<Proc::IParser> parser = OpenParser(plugin, path, settings, tracker);
        const Json info = DescribeParser(path, *parser, text);
        // The JSON is dumped with the same arguments as in WriteJsonLine, minus the line end.
        // Indent -1 keeps the object on one line, and `replace` substitutes invalid UTF-8 in tags
        // or paths, where the default handler would throw.
        return text ? SummaryText(info, textOptions)
                    : info.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    // JobCount and TimeLimit throw on bad values here, before any source is opened. The log
    // pointer is null when stderr is not a terminal.
    const BatchOptions options{JobCount(args), TimeLimit(args),
                               ctx.stderrIsTerminal ? &ctx.log : nullptr};
    const BatchOutcome outcome = RunBatch(sources, describe, options, ctx.out);
    if (outcome.abandoned) {
        // A worker is still inside the library on a source that hangs and cannot be
        // stopped: end the process here, before anything it uses is torn down.
        ctx.out.flush();
        // _Exit flushes nothing, so both kinds of buffer are emptied by hand: the C++ stream
        // first, then every open C output stream, which also catches what the first may have
        // passed on to stdio.
        std::fflush(nullptr);
        // Runs no destructors and no atexit handlers. As this function does not return in that
        // case, the `settings` and `plugin` that `describe` holds by reference stay alive for the
        // stuck worker. The status is the one the help text gives for refused sources.
        std::_Exit(2);
    }
    // Thrown only after the whole batch has run, so one refused source does not keep the others
    // from being described.
    if (outcome.refused > 0) {
        throw SourcesRefused(std::to_string(outcome.refused) + " sources refused");
    }
}

// Builds the parser settings first, so a bad duration option fails before any source is opened,
// then takes one of two paths: a batch for several sources or a folder search, otherwise one
// parser on the context's own tracker.
void RunInfo(const ParsedArgs& args, CommandContext& ctx) {
    const Proc::SettingsParser settings =
        WithOpenBudget(Proc::SettingsParser(OverallDurationMode(args), StreamDurationMode(args),
                                            args.Find("charset").value_or("")),
                       args);
    const bool recursive = args.Has("recursive");
    // --recursive takes the batch path even with one PATH, so a folder holding a single file still
    // gives batch output, with its time limit and error handling.
    if (args.positional.size() > 1 || recursive) {
        RunBatchInfo(CollectSources(args.positional, recursive), settings, args, ctx);
        return;
    }
    const std::string& path = args.positional[0];
    const SP<Proc::IParser> parser = OpenParser(ctx.plugin, path, settings, ctx.tracker);
    const bool text = args.Has("text");
    const Json info = DescribeParser(path, *parser, text);
    if (text) {
        ctx.out << SummaryText(info, TextOptions(args));
    } else {
        WriteJsonLine(ctx.out, info);
    }
}

}  // namespace

// Builds each stream object in printing order. A stream whose description is missing or undefined
// still gets an entry, with a null "description" and none of the added facts, so the array's
// positions keep matching the parser's stream indexes.
Json StreamsJson(Proc::IParser& parser, bool withProfiles) {
    Json streams = Json::array();
    for (Index i = 0; i < parser.GetStreamCount(); ++i) {
        Json stream;
        stream["index"] = i;
        stream["type"] = MediaTypeName(parser.GetStreamType(i));
        stream["duration"] = parser.GetStreamDuration(i);
        const SP<const Conf::IFormatCodec> description = parser.GetStreamExtInfo(i);
        stream["description"] = DescriptionToJson(description);
        // The order of the tests matters: `description` must be non-null before it is dereferenced
        // below, and an undefined description exists yet has become JSON null, which is_object()
        // filters out. A profile the description already has is kept.
        if (withProfiles && description && stream["description"].is_object() &&
            !stream["description"].contains(Conf::IFormatCodec::TAG_PROFILE)) {
            if (const std::string profile = ParameterSetProfile(*description); !profile.empty()) {
                stream["description"][Conf::IFormatCodec::TAG_PROFILE] = profile;
            }
        }
        // Must follow the assignment of "description", which it looks up in the stream object to
        // derive its facts.
        AddStreamFacts(stream);
        streams.push_back(std::move(stream));
    }
    return streams;
}

// The command is built on the first call and lives until the program ends, so callers may keep the
// reference.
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
            {"full", "", "with --text, long values whole instead of cut to the width", false, true},
            {"recursive", "", "describe the media files under each folder PATH", false, true},
            {"jobs", "N", "sources described at once, also -j N (default: the machine's cores)"},
            {"time-limit", "SECONDS",
             "give up on a source of many that takes longer than this (default 60)"},
        }),
        "Prints {\"path\", \"format\", \"duration\" (us), \"size\" (bytes), \"seek_stream\",\n"
        "\"streams\": [{\"index\", \"type\", \"duration\" (us), \"description\", \"title\",\n"
        "\"language\", \"language_name\", \"profile\", \"level\", \"host_hints\"}]}.\n"
        "Numbers that stand for names have the name beside them (\"pixel_format_name\",\n"
        "\"fourcc_text\", ...); \"format\" has \"chapters\" and \"programs\" arrays, and\n"
        "\"creation_time_source\" says whether the creation time is the file's tag or the\n"
        "file system's date. \"host_hints\" are hints for an encoder, not facts of the file.\n"
        "With --text: a General section, one section per stream and the chapters, as a person\n"
        "reads them; with many PATHs one such block per source, a blank line after each.\n"
        "Many PATHs (or --recursive): one such line per source in the order given, an error\n"
        "object {\"error\", \"code\", \"path\"} for each refused one; exit status 2 when any\n"
        "was refused. A progress bar is drawn on stderr when it is a terminal.",
        RunInfo,
        true,
    };
    return command;
}

}  // namespace Quilex::Probe
