// thumbnail: one picture (PNG or JPEG) of the main video stream at a position, or a
// contact sheet of pictures spread over the stream's span, upright, through the host's
// preview pipeline (see PictureReader).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "BlankPicture.h"
#include "Command.h"
#include "ContactSheet.h"
#include "Host/Core/Exception.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Json.h"
#include "Orientation.h"
#include "OutputFile.h"
#include "PictureReader.h"
#include "PreviewPng.h"
#include "RecordingTracker.h"
#include "Source.h"
#include "TextSummary.h"

namespace Quilex::Probe {
namespace {

constexpr double DEFAULT_PERCENT = 10;
constexpr uint32_t MAX_WIDTH = 8192;
constexpr int MAX_SHEET_SIDE = 20;
// A sheet tile's width when --width does not set the sheet's.
constexpr int DEFAULT_TILE_WIDTH = 240;

// Where to take the picture: a share of the duration or a time.
struct Position {
    std::optional<double> percent;
    avTime time = 0;

    avTime Resolve(avTime duration) const {
        if (!percent) {
            return time;
        }
        return duration > 0 ? static_cast<avTime>(static_cast<double>(duration) * *percent / 100)
                            : 0;
    }
};

std::optional<double> ToDouble(const std::string& text) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// "90", "1:30" or "0:01:30.5" as seconds: the last field may have a fraction, the ones
// before it are whole minutes and hours, and a field after the first is below 60.
std::optional<double> ClockSeconds(const std::string& text) {
    double seconds = 0;
    size_t begin = 0;
    int fields = 0;
    while (true) {
        const size_t colon = text.find(':', begin);
        const bool last = colon == std::string::npos;
        const std::string field = text.substr(begin, last ? std::string::npos : colon - begin);
        const auto value = ToDouble(field);
        ++fields;
        if (!value || *value < 0 || field.empty() || field[0] == '+' || field[0] == '-' ||
            (!last && std::floor(*value) != *value) || (fields > 1 && *value >= 60) || fields > 3) {
            return std::nullopt;
        }
        seconds = seconds * 60 + *value;
        if (last) {
            return seconds;
        }
        begin = colon + 1;
    }
}

Position ParsePosition(const ParsedArgs& args) {
    const auto text = args.Find("at");
    if (!text) {
        return Position{DEFAULT_PERCENT, 0};
    }
    if (!text->empty() && text->back() == '%') {
        const auto percent = ToDouble(text->substr(0, text->size() - 1));
        if (!percent || *percent < 0 || *percent > 100) {
            throw UsageError("--at wants a percentage from 0% to 100%, not '" + *text + "'");
        }
        return Position{*percent, 0};
    }
    const auto seconds = ClockSeconds(*text);
    if (!seconds || *seconds > 1e7) {
        throw UsageError("--at wants a percentage (10%), seconds (12.5) or a time (1:30, " +
                         std::string("0:01:30.5), not '") + *text + "'");
    }
    return Position{std::nullopt, static_cast<avTime>(std::llround(*seconds * 1e6))};
}

std::optional<std::pair<int, int>> ParseSheet(const ParsedArgs& args) {
    const auto text = args.Find("sheet");
    if (!text) {
        return std::nullopt;
    }
    const auto x = text->find('x');
    int columns = 0;
    int rows = 0;
    const auto parse = [](const std::string& part, int& value) {
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        return ec == std::errc() && ptr == part.data() + part.size() && value >= 1 &&
               value <= MAX_SHEET_SIDE;
    };
    if (x == std::string::npos || !parse(text->substr(0, x), columns) ||
        !parse(text->substr(x + 1), rows)) {
        throw UsageError("--sheet wants COLSxROWS, each 1 to " + std::to_string(MAX_SHEET_SIDE) +
                         ", not '" + *text + "'");
    }
    return std::make_pair(columns, rows);
}

std::optional<int> ParseWidth(const ParsedArgs& args) {
    if (!args.Has("width")) {
        return std::nullopt;
    }
    const uint32_t width = args.GetUnsigned("width");
    if (width < 16 || width > MAX_WIDTH) {
        throw UsageError("--width wants 16 to " + std::to_string(MAX_WIDTH) + " pixels");
    }
    return static_cast<int>(width);
}

bool IsCover(const Proc::IParser& parser, Index stream) {
    const SP<const Conf::IFormatCodec> description = parser.GetStreamExtInfo(stream);
    const Core::Property* cover =
        description ? description->Properties().FindChild(Conf::IFormatCodecVideo::TAG_COVER_FLAG)
                    : nullptr;
    return cover && cover->HasValue() && cover->GetBool();
}

// The stream to take pictures from: the first moving video stream, else the first cover
// picture. Throws when the source has neither.
struct PictureStream {
    Index index = 0;
    bool cover = false;
};

PictureStream ChoosePictureStream(const Proc::IParser& parser, const std::string& path) {
    std::optional<Index> cover;
    for (Index i = 0; i < parser.GetStreamCount(); ++i) {
        if (parser.GetStreamType(i) != MEDIA_TYPE_VIDEO) {
            continue;
        }
        if (!IsCover(parser, i)) {
            return {i, false};
        }
        cover = cover.value_or(i);
    }
    if (!cover) {
        Core::Raise(Exception() << Proc::TagTranscodingErrorCode(TE_NO_PICTURE),
                    "No video stream or cover picture to make a thumbnail of in " + path);
    }
    return {*cover, true};
}

// The picture to show near a time: by default the key frame nearest it (one seek, one
// picture decoded), with --exact the picture shown at that time (decoded from the key
// frame before it). Null when the stream has no key frame to go by.
SP<Proc::IVideoFrame> KeyFramePicture(PictureReader& reader, avTime time) {
    const KeyFramesAround near = reader.KeyFramesNear(time, false);
    std::optional<avTime> nearest = near.before;
    if (near.after && (!nearest || *near.after - time < time - *nearest)) {
        nearest = near.after;
    }
    return nearest ? reader.At(*nearest) : nullptr;
}

SP<Proc::IVideoFrame> PictureNear(PictureReader& reader, avTime time, bool exact) {
    if (!exact) {
        if (SP<Proc::IVideoFrame> picture = KeyFramePicture(reader, time)) {
            return picture;
        }
    }
    return reader.At(time);
}

// How far past a blank picture (and through how many key frames) a thumbnail looks for
// one that shows something.
constexpr avTime BLANK_SEARCH_SPAN = 10000000;
constexpr int BLANK_SEARCH_KEY_FRAMES = 8;

struct ChosenPicture {
    SP<Proc::IVideoFrame> picture;
    Json passedOver = Json::array();  // [{"time", "kind"}] of the blank pictures skipped
};

// The picture near `time`, or when that one is blank, the first key frame within the
// next seconds that is not. When every one of them is blank, the picture near `time`.
ChosenPicture NonBlankPictureNear(PictureReader& reader, avTime time, bool exact) {
    ChosenPicture chosen{PictureNear(reader, time, exact)};
    if (exact) {
        return chosen;
    }
    SP<Proc::IVideoFrame> candidate = chosen.picture;
    for (int tried = 0; tried < BLANK_SEARCH_KEY_FRAMES; ++tried) {
        const auto kind = BlankKind(*candidate->GetAVFrame());
        if (!kind) {
            chosen.picture = candidate;
            return chosen;
        }
        const avTime shown = candidate->GetTime();
        Json skipped;
        skipped["time"] = TimeToJson(shown);
        skipped["kind"] = *kind;
        chosen.passedOver.push_back(std::move(skipped));
        if (shown == AV_NOPTS_VALUE) {
            break;
        }
        const std::optional<avTime> next = reader.KeyFramesNear(shown, true).after;
        if (!next || *next > time + BLANK_SEARCH_SPAN) {
            break;
        }
        candidate = reader.At(*next);
        if (candidate->GetTime() != AV_NOPTS_VALUE && candidate->GetTime() <= shown) {
            break;  // the stream ends here
        }
    }
    chosen.passedOver = Json::array();
    return chosen;
}

// The display size, upright, scaled to `width` (aspect kept, at least one pixel high).
PictureSize ScaledSize(PictureSize display, std::optional<int> width) {
    if (!width || display.width <= 0) {
        return display;
    }
    const int64_t height = std::max<int64_t>(
        1, std::llround(static_cast<double>(*width) * display.height / display.width));
    return {*width, static_cast<int>(std::min<int64_t>(height, MAX_WIDTH))};
}

// Where the pictures go and how.
struct PictureOutput {
    std::string path;
    PictureFormat format = PictureFormat::PNG;
    bool replace = false;
    // How the stream's pictures are turned: by the display matrix of its first picture
    // (an H.264 or HEVC display orientation message, which may come only there), else by
    // the stream's rotation. A later picture's own matrix wins for that picture.
    Orientation stream;

    void Write(const AVFrame& rgb) const {
        OutputFile file(path, replace);
        const FF::PacketPtr bytes = EncodePicture(rgb, format, path);
        file.Write(bytes->data, static_cast<size_t>(bytes->size));
        file.Commit();
    }
};

Json Thumbnail(PictureReader& reader, const PictureStream& stream,
               const SP<Proc::IVideoFrame>& first, avTime at, bool exact, std::optional<int> width,
               const PictureOutput& output) {
    ChosenPicture chosen =
        stream.cover ? ChosenPicture{first} : NonBlankPictureNear(reader, at, exact);
    const AVFrame& frame = *chosen.picture->GetAVFrame();
    const Orientation orientation = OrientationOfFrame(frame, output.stream);
    const PictureSize size = ScaledSize(UprightSize(frame, orientation), width);
    output.Write(*ToUprightRGB(frame, size, orientation, output.path));
    Json json;
    json["time"] = stream.cover ? Json(nullptr) : TimeToJson(chosen.picture->GetTime());
    json["requested_time"] = stream.cover ? Json(nullptr) : TimeToJson(at);
    json["passed_over"] = std::move(chosen.passedOver);
    const auto blank = BlankKind(frame);
    json["blank"] = blank ? Json(*blank) : Json(nullptr);
    json["width"] = size.width;
    json["height"] = size.height;
    return json;
}

// The stretch of time the stream's own pictures cover: from its first picture to the
// end of its last, which may come well before the end of the other streams.
struct Span {
    avTime start = 0;
    avTime end = 0;
};

Span PictureSpan(PictureReader& reader, const Proc::IVideoFrame& first, avTime duration) {
    Span span;
    span.start = first.GetTime() == AV_NOPTS_VALUE ? 0 : first.GetTime();
    span.end = reader.End(duration).value_or(duration);
    if (span.end <= span.start) {
        span.end = std::max(span.start, duration);
    }
    return span;
}

// The picture for a tile near `target` that no other tile shows: the nearest key frame
// not shown yet, else (or with --exact) the picture at the target; null when that one is
// shown already (a stream with fewer pictures than tiles).
SP<Proc::IVideoFrame> UnshownPictureNear(PictureReader& reader, avTime target, bool exact,
                                         const std::set<avTime>& shown) {
    const auto isNew = [&](const SP<Proc::IVideoFrame>& picture) {
        return picture->GetTime() == AV_NOPTS_VALUE || shown.count(picture->GetTime()) == 0;
    };
    if (!exact) {
        const KeyFramesAround near = reader.KeyFramesNear(target, false);
        std::vector<avTime> keyFrames;
        for (const auto& keyFrame : {near.before, near.after}) {
            if (keyFrame && shown.count(*keyFrame) == 0) {
                keyFrames.push_back(*keyFrame);
            }
        }
        std::sort(keyFrames.begin(), keyFrames.end(), [&](avTime a, avTime b) {
            return std::llabs(a - target) < std::llabs(b - target);
        });
        for (const avTime keyFrame : keyFrames) {
            if (SP<Proc::IVideoFrame> picture = reader.At(keyFrame); isNew(picture)) {
                return picture;
            }
        }
    }
    SP<Proc::IVideoFrame> picture = reader.At(target);
    return isNew(picture) ? picture : nullptr;
}

Json Sheet(PictureReader& reader, const SP<Proc::IVideoFrame>& first, avTime duration,
           std::pair<int, int> grid, bool exact, std::optional<int> width,
           const PictureOutput& output) {
    const auto [columns, rows] = grid;
    const int count = columns * rows;
    // The tile size follows the first picture's display aspect, upright.
    const PictureSize display = UprightSize(*first->GetAVFrame(), output.stream);
    const int tileWidth = std::max(16, width ? (*width - 4) / columns - 4 : DEFAULT_TILE_WIDTH);
    const PictureSize tile = ScaledSize(display, tileWidth);
    const SheetLayout layout = MakeSheetLayout(columns, rows, tile.width, tile.height);
    const FF::FramePtr canvas = MakeCanvas(layout);
    const Span span = PictureSpan(reader, *first, duration);

    Json frames = Json::array();
    std::set<avTime> shown;
    for (int i = 0; i < count; ++i) {
        // The middle of each of `count` equal parts of the pictures' span.
        const avTime target =
            span.start + static_cast<avTime>((static_cast<double>(i) + 0.5) *
                                             static_cast<double>(span.end - span.start) / count);
        const SP<Proc::IVideoFrame> picture = UnshownPictureNear(reader, target, exact, shown);
        if (!picture) {
            continue;  // the tiles filled so far show every picture there is near here
        }
        shown.insert(picture->GetTime());
        const AVFrame& frame = *picture->GetAVFrame();
        const FF::FramePtr rgb =
            ToUprightRGB(frame, tile, OrientationOfFrame(frame, output.stream), output.path);
        const avTime time = picture->GetTime() == AV_NOPTS_VALUE ? target : picture->GetTime();
        const int slot = static_cast<int>(frames.size());
        PlaceTile(*canvas, layout, slot, *rgb, ClockTime(time));
        Json entry;
        entry["time"] = TimeToJson(picture->GetTime());
        entry["x"] = layout.TileX(slot);
        entry["y"] = layout.TileY(slot);
        frames.push_back(std::move(entry));
    }
    output.Write(*canvas);
    Json json;
    json["width"] = layout.Width();
    json["height"] = layout.Height();
    json["tile_width"] = tile.width;
    json["tile_height"] = tile.height;
    json["video_start"] = TimeToJson(span.start);
    json["video_end"] = TimeToJson(span.end);
    json["frames"] = std::move(frames);
    return json;
}

Orientation StreamOrientation(const Proc::IParser& parser, Index stream) {
    const SP<const Conf::IFormatCodec> description = parser.GetStreamExtInfo(stream);
    // The container's matrix, where the description carries it, tells mirroring as well.
    const Core::Property* matrix =
        description
            ? description->Properties().FindChild(Conf::IFormatCodecVideo::TAG_DISPLAY_MATRIX)
            : nullptr;
    if (matrix && matrix->HasValue()) {
        std::istringstream values(matrix->GetString());
        int32_t entries[9] = {};
        int read = 0;
        while (read < 9 && values >> entries[read]) {
            ++read;
        }
        if (read == 9) {
            return OrientationOfMatrix(entries);
        }
    }
    const Core::Property* rotation =
        description ? description->Properties().FindChild(Conf::IFormatCodecVideo::TAG_ROTATION)
                    : nullptr;
    return rotation && rotation->HasValue() ? OrientationOfRotation(rotation->GetDouble())
                                            : Orientation{};
}

PictureFormat OutputFormat(const std::string& output) {
    const auto format = PictureFormatOf(output);
    if (!format) {
        throw UsageError("--output wants a .png, .jpg or .jpeg file name, not '" + output + "'");
    }
    return *format;
}

void RunThumbnail(const ParsedArgs& args, CommandContext& ctx) {
    const std::string& path = args.positional[0];
    PictureOutput output{args.Get("output"), OutputFormat(args.Get("output")), args.Has("force")};
    const Position position = ParsePosition(args);
    const auto sheet = ParseSheet(args);
    const auto width = ParseWidth(args);
    const bool exact = args.Has("exact");

    const SP<Proc::IParser> parser =
        OpenParser(ctx.plugin, path, Proc::SettingsParser(), ctx.tracker);
    const PictureStream stream = ChoosePictureStream(*parser, path);
    output.stream = StreamOrientation(*parser, stream.index);
    avTime duration = parser->GetStreamDuration(stream.index);
    if (duration <= 0 || duration == UNKNOWN_DURATION) {
        duration = parser->GetDuration() == UNKNOWN_DURATION ? 0 : parser->GetDuration();
    }
    PictureReader reader(parser, stream.index);
    const SP<Proc::IVideoFrame> first = stream.cover ? reader.First() : reader.At(0);
    output.stream = OrientationOfFrame(*first->GetAVFrame(), output.stream);

    Json result;
    result["path"] = path;
    result["output"] = output.path;
    result["stream"] = stream.index;
    result["cover"] = stream.cover;
    // A cover is one picture: it is the thumbnail, whatever was asked.
    const Json written = sheet && !stream.cover
                             ? Sheet(reader, first, duration, *sheet, exact, width, output)
                             : Thumbnail(reader, stream, first,
                                         std::min(position.Resolve(duration),
                                                  duration > 0 ? duration : position.time),
                                         exact, width, output);
    result.update(written);
    WriteJsonLine(ctx.out, result);
}

}  // namespace

const Command& ThumbnailCommand() {
    static const Command command{
        "thumbnail",
        "write a picture (or a contact sheet) of the main video stream as PNG or JPEG",
        {"PATH"},
        {
            {"output", "FILE.png|FILE.jpg",
             "where to write it: PNG for .png, JPEG for .jpg or .jpeg (any other name is\n"
             "      refused); an existing FILE is kept unless --force",
             true},
            {"at", "10%|SECONDS|M:SS|H:MM:SS",
             "where the picture is taken: a share of the duration or a time, such as 12.5,\n"
             "      1:30 or 0:01:30.5 (default 10%)"},
            {"exact", "",
             "take the picture shown at that time (decoding up to it), blank or not; by\n"
             "      default the key frame nearest it is taken",
             false, true},
            {"width", "W",
             "scale to W pixels wide, keeping the display aspect (a sheet: its width)"},
            {"sheet", "COLSxROWS",
             "a contact sheet of up to COLS x ROWS pictures spread over the video stream's\n"
             "      own span, each with its time under it"},
            {"force", "", "replace an existing --output FILE", false, true},
        },
        "The picture is deinterlaced, shown at its display aspect and turned upright as the\n"
        "stream's rotation (or the picture's own display matrix, mirroring included) asks.\n"
        "Without --exact the key frame nearest the time is taken, and a key frame that is\n"
        "nearly black or flat is passed over for the next one within 10 s that is not. A\n"
        "source without video gives its cover picture, if it has one. Prints {\"path\",\n"
        "\"output\", \"stream\", \"cover\", \"width\", \"height\", \"time\" (us, the picture\n"
        "taken), \"requested_time\" (us), \"passed_over\": [{\"time\", \"kind\"}] (the blank\n"
        "pictures skipped: \"black\" or \"flat\"), \"blank\" (null, or the kind of the picture\n"
        "taken when nothing better was found)} or, for a sheet, the sheet's size,\n"
        "\"tile_width\", \"tile_height\", \"video_start\", \"video_end\" (us) and \"frames\":\n"
        "[{\"time\", \"x\", \"y\"}]. No picture is shown twice: a stream with fewer pictures\n"
        "than tiles leaves the last tiles empty.",
        RunThumbnail,
    };
    return command;
}

}  // namespace Quilex::Probe
