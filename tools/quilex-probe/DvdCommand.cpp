// dvd: the titles of a disc as the DVD reader lists them, with their descriptions and,
// on request, each title's preview picture as a PNG file.
#include <boost/exception_ptr.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "Command.h"
#include "ErrorReport.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Json.h"
#include "Plugin.h"
#include "PreviewPng.h"
#include "TextSummary.h"

namespace Quilex::Probe {
namespace {

// Used only when --preview-percent is absent; a value that is given goes through the range check
// in PreviewPercent instead.
constexpr int DEFAULT_PREVIEW_PERCENT = 10;
// A preview time limit beyond this (some 115 days) is a mistake, and would overflow
// microseconds on the way.
constexpr double MAX_PREVIEW_SECONDS = 1e7;

// "1,3,7" as title numbers. Numbers the disc does not have are kept: the reader reports
// them as failed titles.
std::vector<Index> ParseTitleList(const std::string& text) {
    std::vector<Index> titles;
    size_t start = 0;
    while (true) {
        // For "1,3,7" the searches find commas at 1 and 3, then npos. On that last round comma -
        // start is still a huge count, which substr cuts to the end of the text, so the final item
        // needs no case of its own.
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        Index title = 0;
        const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), title);
        // from_chars stops at the first character it can't use, so "3x" is caught by ptr falling
        // short of the end and a number too large for Index by ec. An empty item, as in "1,,3" or
        // after a trailing comma, is refused too.
        if (item.empty() || ec != std::errc() || ptr != item.data() + item.size()) {
            throw UsageError("--titles wants title numbers separated by commas, not '" + text +
                             "'");
        }
        // Order and duplicates are kept as typed; nothing here sorts or merges them.
        titles.push_back(title);
        if (comma == std::string::npos) {
            return titles;
        }
        start = comma + 1;
    }
}

int PreviewPercent(const ParsedArgs& args) {
    if (!args.Has("preview-percent")) {
        return DEFAULT_PREVIEW_PERCENT;
    }
    // The value is unsigned, so only the upper bound needs a check; 0 and 100 are both accepted.
    const uint32_t percent = args.GetUnsigned("preview-percent");
    if (percent > 100) {
        throw UsageError("--preview-percent wants 0 to 100");
    }
    return static_cast<int>(percent);
}

// Gives the limit in microseconds, or AV_NOPTS_VALUE when the option is absent. A separate value
// is needed because 0 is a limit the user may give.
avTime MaxPreviewTime(const ParsedArgs& args) {
    const auto text = args.Find("max-preview-time");
    if (!text) {
        return AV_NOPTS_VALUE;
    }
    double seconds = 0;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    // Written as !(seconds >= 0) rather than seconds < 0 so that "nan", which from_chars accepts,
    // is refused as well: each comparison with NaN is false. "inf" passes this test but fails the
    // upper limit.
    if (ec != std::errc() || ptr != text->data() + text->size() || !(seconds >= 0) ||
        seconds > MAX_PREVIEW_SECONDS) {
        throw UsageError("--max-preview-time wants a number of seconds, not '" + *text + "'");
    }
    // 2.5 seconds becomes 2500000. The largest accepted value, 1e7 seconds, gives 1e13, which fits
    // in 64 bits.
    return static_cast<avTime>(std::llround(seconds * 1e6));
}

Json StreamsToJson(const std::vector<SP<const Conf::IFormatCodec>>& streams) {
    Json list = Json::array();
    for (size_t i = 0; i < streams.size(); ++i) {
        Json stream;
        stream["index"] = i;
        // A null entry still gets its row, typed as MEDIA_TYPE_UNKNOWN, so that "index" stays the
        // stream's position in the reader's list.
        stream["type"] =
            MediaTypeName(streams[i] ? streams[i]->GetMediaType() : MEDIA_TYPE_UNKNOWN);
        stream["description"] = DescriptionToJson(streams[i]);
        list.push_back(std::move(stream));
    }
    return list;
}

Json ErrorToJson(const FailureInfo& failure) {
    Json error;
    error["error"] = failure.description;
    error["code"] = failure.code ? Json(*failure.code) : Json(nullptr);
    return error;
}

// The reader hands over a boost::exception_ptr while DescribeFailure takes a std::exception_ptr.
// Throwing the error again and catching it here turns one into the other. The pointer must not be
// null, which TitleToJson checks before calling.
FailureInfo DescribeTitleFailure(const boost::exception_ptr& error) {
    try {
        boost::rethrow_exception(error);
    } catch (...) {
        return DescribeFailure(std::current_exception());
    }
}

// Everything the command prints of one title record.
Json TitleToJson(const Proc::IDVDReader& reader, const Proc::IDVDTitleInfo& info,
                 const std::optional<std::filesystem::path>& previewDir) {
    // Requested numbers are not checked against the disc beforehand, so the chapter count is asked
    // for only when the title exists. On a disc of 5 titles, a row for title 9 gets null chapters.
    const bool onDisc = info.title >= 1 && info.title <= reader.GetTitleCount();
    Json title;
    title["title"] = info.title;
    title["path"] = info.path.utf8string();
    // ListingText relies on this null: together with an error it marks a title that could not be
    // read, as opposed to one whose picture could not be written.
    title["duration"] = info.error ? Json(nullptr) : TimeToJson(info.duration);
    title["chapters"] = onDisc ? Json(reader.GetChapterCount(info.title)) : Json(nullptr);
    title["streams"] = StreamsToJson(info.streams);
    // Both keys are set before the early return below, so a row has them whether or not the title
    // was read.
    title["preview"] = nullptr;
    title["error"] = nullptr;
    if (info.error) {
        title["error"] = ErrorToJson(DescribeTitleFailure(info.error));
        return title;
    }
    if (previewDir && info.preview && info.preview->GetAVFrame()) {
        const std::filesystem::path file =
            *previewDir / ("title-" + std::to_string(info.title) + ".png");
        try {
            WritePreviewPng(*info.preview->GetAVFrame(), file.string());
            // Set only after the write has succeeded, so a path in "preview" means that
            // WritePreviewPng returned without throwing.
            title["preview"] = file.string();
        } catch (const std::exception& e) {
            // The title itself was read; only its picture is missing.
            title["error"] = ErrorToJson({e.what(), std::nullopt, {}});
        }
    }
    return title;
}

std::string TextOr(const Json& value, const std::string& otherwise) {
    return value.is_string() ? value.get<std::string>() : otherwise;
}

// The listing for a person: the disc, then per title its length, chapters and streams
// with their languages, or why it could not be read.
std::string ListingText(const Json& out) {
    // Built from the finished JSON rather than from the reader, so the text and JSON forms show
    // the same values. The object is const and a lookup can't add a missing key, so the keys read
    // directly here must have been set by RunDvd, TitleToJson or StreamsToJson.
    std::ostringstream text;
    text << "Disc:      " << out["path"].get<std::string>() << "\n";
    text << "Titles:    " << out["title_count"] << "\n";
    text << "Length:    "
         << (out["disc_duration"].is_number() ? ClockTime(out["disc_duration"].get<int64_t>())
                                              : std::string("unknown"))
         << (out["encrypted"].get<bool>() ? " (encrypted)" : "") << "\n";
    for (const Json& title : out["titles"]) {
        text << "\nTitle " << title["title"] << ": ";
        // The error alone does not decide: a title whose preview failed has one too, but keeps the
        // duration the reader gave and is listed with its streams.
        if (!title["error"].is_null() && title["duration"].is_null()) {
            text << "can't be read: " << TextOr(title["error"]["error"], "unknown error") << "\n";
            continue;
        }
        text << (title["duration"].is_number() ? ClockTime(title["duration"].get<int64_t>())
                                               : std::string("unknown length"));
        if (title["chapters"].is_number()) {
            text << ", " << title["chapters"] << " chapters";
        }
        text << "\n";
        for (const Json& stream : title["streams"]) {
            const Json& description = stream["description"];
            // Returned by reference from the lambda below, so it has to live outside it. It stands
            // for a field that is absent or a description that is not an object, and fails the
            // is_string and is_number tests.
            const Json none;
            const auto field = [&](const char* key) -> const Json& {
                return description.is_object() && description.contains(key) ? description[key]
                                                                            : none;
            };
            text << "  " << stream["index"] << " " << stream["type"].get<std::string>();
            if (field("codec_id").is_string()) {
                text << " " << field("codec_id").get<std::string>();
            }
            if (field("channels").is_number()) {
                text << " " << field("channels") << " ch";
            }
            if (field("language").is_string() && !field("language").get<std::string>().empty()) {
                text << " [" << field("language").get<std::string>() << "]";
            }
            text << "\n";
        }
    }
    return text.str();
}

// Goes to stderr so that it does not mix with the listing written to ctx.out. A row counts as
// failed when its "error" is set, which includes a preview that could not be written.
void ShowProgress(const Json& title, size_t done, size_t total) {
    std::cerr << "title " << title["title"] << " (" << done << " of " << total << ") "
              << (title["error"].is_null()
                      ? std::string("done")
                      : "failed: " + title["error"]["error"].get<std::string>())
              << std::endl;
}

void RunDvd(const ParsedArgs& args, CommandContext& ctx) {
    const std::string& disc = args.positional[0];
    // The options are parsed and the preview folder is made before the disc is opened, so a
    // mistake in them ends the run without any reading.
    const int previewPercent = PreviewPercent(args);
    const avTime maxPreviewTime = MaxPreviewTime(args);
    std::optional<std::vector<Index>> requested;
    if (const auto text = args.Find("titles")) {
        requested = ParseTitleList(*text);
    }
    std::optional<std::filesystem::path> previewDir;
    if (const auto dir = args.Find("preview-dir")) {
        previewDir = *dir;
        std::error_code error;
        std::filesystem::create_directories(*previewDir, error);
        // The code from create_directories is not looked at; what counts is whether a folder is
        // there afterwards, so one that already existed is accepted.
        if (!std::filesystem::is_directory(*previewDir)) {
            throw std::runtime_error("Can't make the preview folder " + *dir);
        }
    }

    const SP<Proc::IDVDReader> reader = ctx.plugin.OpenDVDReader(
        ioPath(disc), Proc::CodecFactoryFF::Create(), Proc::FilterFactoryFF::Create());
    std::vector<Index> titles;
    if (requested) {
        titles = *requested;
    } else {
        // Titles are numbered from 1, so a disc with 3 titles gives 1, 2, 3.
        for (Index t = 1; t <= reader->GetTitleCount(); ++t) {
            titles.push_back(t);
        }
    }

    Json listed = Json::array();
    // The callback turns a title record into its row and writes the preview file at once. Rows
    // therefore stand in the order the reader reports them, and listed.size() is the number done
    // so far. The callback holds references to locals of this function, and listed is moved from
    // below, so it must not run after this call returns.
    reader->ExtractTitleInfo(titles, previewPercent, maxPreviewTime,
                             [&](Proc::IDVDTitleInfo& info) {
                                 listed.push_back(TitleToJson(*reader, info, previewDir));
                                 if (ctx.stderrIsTerminal) {
                                     ShowProgress(listed.back(), listed.size(), titles.size());
                                 }
                             });

    Json out;
    out["path"] = disc;
    out["title_count"] = reader->GetTitleCount();
    out["disc_duration"] = TimeToJson(reader->GetDiskDuration());
    out["encrypted"] = reader->IsEncrypted();
    out["titles"] = std::move(listed);
    if (args.Has("text")) {
        ctx.out << ListingText(out);
    } else {
        WriteJsonLine(ctx.out, out);
    }
    // A title the disc does not have is a refusal of what was asked: its row says so.
    for (const Index title : titles) {
        // Checked after the output is written, so the rows are printed even when the command then
        // fails. With "1,9" on a disc of 5 titles both rows appear, then the exception names 9.
        // Only the first such title is named, and the default list can't contain one.
        if (title < 1 || title > reader->GetTitleCount()) {
            throw SourcesRefused("no title " + std::to_string(title));
        }
    }
}

}  // namespace

// The command is built on the first call and lives until the program ends, so callers may keep the
// reference.
const Command& DvdCommand() {
    static const Command command{
        "dvd",
        "list the titles of a DVD (a VIDEO_TS folder, the folder above it or an image)",
        {"DISC"},
        {
            {"titles", "N,N,...", "the titles to describe (default: every title)"},
            {"preview-dir", "DIR",
             "write each title's preview picture there as title-N.png (made if missing)"},
            {"preview-percent", "P",
             "take the preview at P % of the main video stream (default 10)"},
            {"max-preview-time", "SECONDS", "take the preview no later than this"},
            {"text", "", "the listing for people instead of JSON", false, true},
        },
        "Prints {\"path\", \"title_count\", \"disc_duration\" (us), \"encrypted\",\n"
        "\"titles\": [{\"title\", \"path\", \"duration\" (us), \"chapters\", \"streams\": "
        "[{\"index\",\n"
        "\"type\", \"description\"}], \"preview\" (PNG path or null), \"error\" (null or\n"
        "{\"error\", \"code\"})}]}. A title that fails is listed with its error; the others\n"
        "still are; a title the disc does not have is such a row, and the exit status\n"
        "is then 2. Each title's DVD path works with the other commands.",
        RunDvd,
    };
    return command;
}

}  // namespace Quilex::Probe
