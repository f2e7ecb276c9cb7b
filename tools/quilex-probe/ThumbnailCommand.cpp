// thumbnail: one PNG of the main video stream at a position, or a contact sheet of
// pictures spread over the duration, through the host's preview pipeline (demuxer
// queue, stream reader, decoder, deinterlacer).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "Command.h"
#include "ContactSheet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/DemuxerQueue.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Host/Pipeline/SettingsDeinterlace.h"
#include "Host/Pipeline/StreamReader.h"
#include "Json.h"
#include "OutputFile.h"
#include "PreviewPng.h"
#include "RecordingTracker.h"
#include "Source.h"
#include "TextSummary.h"

namespace Quilex::Probe {
namespace {

// The library's "could not be determined" duration (30 days).
constexpr avTime UNKNOWN_DURATION = 2592000000000LL;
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
    const auto seconds = ToDouble(*text);
    if (!seconds || *seconds < 0 || *seconds > 1e7) {
        throw UsageError("--at wants a percentage (10%) or seconds (12.5), not '" + *text + "'");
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
        throw std::runtime_error("No video stream or cover picture to make a thumbnail of in " +
                                 path);
    }
    return {*cover, true};
}

// Decoded, deinterlaced pictures of one stream at chosen times.
class PictureReader {
public:
    PictureReader(const SP<Proc::IParser>& parser, Index stream)
        : m_frameInterval(FrameInterval(*parser, stream)) {
        const SP<Proc::StreamReader> reader =
            Proc::StreamReader::Create(Proc::DemuxerQueue::Create(parser));
        const SP<Proc::IStreamVideo> decoded =
            Proc::CodecFactoryFF::Create()->CreateVideoDecoder(reader->GetStream(stream), "");
        // One picture per frame, and only pictures flagged interlaced are filtered.
        m_pictures = Proc::FilterFactoryFF::Create()->CreateVideoFilter(
            decoded, Proc::SettingsDeinterlace(0, 1), Proc::ImplNames::DEFAULT);
    }

    // The first picture shown at or after `time` (the last one when `time` is past the
    // end); throws when the stream yields none. A seek to the target itself is right when
    // its first picture comes within a frame of it; seeks of some containers land later,
    // and then the reader starts earlier and earlier until its first picture is not later
    // than the target, and decodes up to it.
    SP<Proc::IVideoFrame> At(avTime time) {
        {
            SP<Proc::IStream> origin;
            m_pictures->SeekFrame(time, origin);
            SP<Proc::IVideoFrame> picture = Next();
            if (picture && (picture->GetTime() == AV_NOPTS_VALUE ||
                            picture->GetTime() < time + m_frameInterval)) {
                return picture;
            }
        }
        for (const avTime lead : SEEK_LEADS) {
            const avTime start = std::max<avTime>(0, time - lead);
            SP<Proc::IStream> origin;
            m_pictures->SeekFrame(start, origin);
            SP<Proc::IVideoFrame> picture = Next();
            if (!picture) {
                continue;
            }
            const bool landedInTime =
                picture->GetTime() == AV_NOPTS_VALUE || picture->GetTime() <= time || start == 0;
            if (!landedInTime) {
                continue;
            }
            while (picture->GetTime() != AV_NOPTS_VALUE && picture->GetTime() < time) {
                SP<Proc::IVideoFrame> later = Next();
                if (!later) {
                    break;  // past the end: the last picture
                }
                picture = later;
            }
            return picture;
        }
        throw std::runtime_error("No picture could be decoded at " + ClockTime(time));
    }

    // The first picture of the stream (a cover has only that one).
    SP<Proc::IVideoFrame> First() {
        if (!m_pictures->NextFrame() || !m_pictures->GetFrame() ||
            !m_pictures->GetFrame()->GetAVFrame()) {
            throw std::runtime_error("The picture could not be decoded");
        }
        return m_pictures->GetFrame();
    }

private:
    // How far before the target a seek starts, tried in turn.
    static constexpr avTime SEEK_LEADS[] = {1000000, 5000000, 30000000, INT64_MAX / 2};

    // One frame's duration by the stream's frame rate (a tenth of a second without one).
    static avTime FrameInterval(const Proc::IParser& parser, Index stream) {
        const SP<const Conf::IFormatCodec> description = parser.GetStreamExtInfo(stream);
        const Core::Property* fps =
            description ? description->Properties().FindChild(Conf::IFormatCodecVideo::TAG_FPS)
                        : nullptr;
        if (fps && fps->HasValue()) {
            const auto rate = fps->GetRatio();
            if (rate.numerator() > 0 && rate.denominator() > 0) {
                return std::clamp<avTime>(
                    av_rescale(AV_TIME_BASE, rate.denominator(), rate.numerator()), 1000, 1000000);
            }
        }
        return 100000;
    }

    SP<Proc::IVideoFrame> Next() {
        if (!m_pictures->NextFrame() || !m_pictures->GetFrame() ||
            !m_pictures->GetFrame()->GetAVFrame()) {
            return nullptr;
        }
        return m_pictures->GetFrame();
    }

    avTime m_frameInterval;
    SP<Proc::IStreamVideoEx> m_pictures;
};

// The display size scaled to `width` (aspect kept, at least one pixel high).
PictureSize ScaledSize(PictureSize display, std::optional<int> width) {
    if (!width || display.width <= 0) {
        return display;
    }
    const int64_t height = std::max<int64_t>(
        1, std::llround(static_cast<double>(*width) * display.height / display.width));
    return {*width, static_cast<int>(std::min<int64_t>(height, MAX_WIDTH))};
}

void WritePng(const AVFrame& rgb, const std::string& output, bool replace) {
    OutputFile file(output, replace);
    const FF::PacketPtr png = EncodePNG(rgb, output);
    file.Write(png->data, static_cast<size_t>(png->size));
    file.Commit();
}

Json Thumbnail(PictureReader& reader, const PictureStream& stream, avTime at,
               std::optional<int> width, const std::string& output, bool replace) {
    const SP<Proc::IVideoFrame> picture = stream.cover ? reader.First() : reader.At(at);
    const AVFrame& frame = *picture->GetAVFrame();
    const PictureSize size = ScaledSize(DisplaySize(frame), width);
    const FF::FramePtr rgb = ToRGB(frame, size, output);
    WritePng(*rgb, output, replace);
    Json json;
    json["time"] = stream.cover ? Json(nullptr) : TimeToJson(picture->GetTime());
    json["width"] = size.width;
    json["height"] = size.height;
    return json;
}

Json Sheet(PictureReader& reader, avTime duration, std::pair<int, int> grid,
           std::optional<int> width, const std::string& output, bool replace) {
    const auto [columns, rows] = grid;
    const int count = columns * rows;
    // The tile size follows the first picture's display aspect.
    const SP<Proc::IVideoFrame> first = reader.At(0);
    const PictureSize display = DisplaySize(*first->GetAVFrame());
    const int tileWidth = std::max(16, width ? (*width - 4) / columns - 4 : DEFAULT_TILE_WIDTH);
    const PictureSize tile = ScaledSize(display, tileWidth);
    const SheetLayout layout = MakeSheetLayout(columns, rows, tile.width, tile.height);
    const FF::FramePtr canvas = MakeCanvas(layout);

    Json frames = Json::array();
    for (int i = 0; i < count; ++i) {
        // The middle of each of `count` equal parts of the duration.
        const avTime target = duration > 0
                                  ? static_cast<avTime>((static_cast<double>(i) + 0.5) *
                                                        static_cast<double>(duration) / count)
                                  : 0;
        const SP<Proc::IVideoFrame> picture = reader.At(target);
        const FF::FramePtr rgb = ToRGB(*picture->GetAVFrame(), tile, output);
        const avTime shown = picture->GetTime() == AV_NOPTS_VALUE ? target : picture->GetTime();
        PlaceTile(*canvas, layout, i, *rgb, ClockTime(shown));
        Json entry;
        entry["time"] = TimeToJson(picture->GetTime());
        entry["x"] = layout.TileX(i);
        entry["y"] = layout.TileY(i);
        frames.push_back(std::move(entry));
    }
    WritePng(*canvas, output, replace);
    Json json;
    json["width"] = layout.Width();
    json["height"] = layout.Height();
    json["tile_width"] = tile.width;
    json["tile_height"] = tile.height;
    json["frames"] = std::move(frames);
    return json;
}

void RunThumbnail(const ParsedArgs& args, CommandContext& ctx) {
    const std::string& path = args.positional[0];
    const std::string& output = args.Get("output");
    const Position position = ParsePosition(args);
    const auto sheet = ParseSheet(args);
    const auto width = ParseWidth(args);
    const bool replace = args.Has("force");

    const SP<Proc::IParser> parser =
        OpenParser(ctx.plugin, path, Proc::SettingsParser(), ctx.tracker);
    const PictureStream stream = ChoosePictureStream(*parser, path);
    avTime duration = parser->GetStreamDuration(stream.index);
    if (duration <= 0 || duration == UNKNOWN_DURATION) {
        duration = parser->GetDuration() == UNKNOWN_DURATION ? 0 : parser->GetDuration();
    }
    PictureReader reader(parser, stream.index);

    Json result;
    result["path"] = path;
    result["output"] = output;
    result["stream"] = stream.index;
    result["cover"] = stream.cover;
    // A cover is one picture: it is the thumbnail, whatever was asked.
    const Json written = sheet && !stream.cover
                             ? Sheet(reader, duration, *sheet, width, output, replace)
                             : Thumbnail(reader, stream,
                                         std::min(position.Resolve(duration),
                                                  duration > 0 ? duration : position.time),
                                         width, output, replace);
    result.update(written);
    WriteJsonLine(ctx.out, result);
}

}  // namespace

const Command& ThumbnailCommand() {
    static const Command command{
        "thumbnail",
        "write a picture (or a contact sheet) of the main video stream as PNG",
        {"PATH"},
        {
            {"output", "FILE.png", "where to write it; an existing FILE is kept unless --force",
             true},
            {"at", "10%|SECONDS",
             "where the picture is taken: a share of the duration or a time (default 10%)"},
            {"width", "W",
             "scale to W pixels wide, keeping the display aspect (a sheet: its width)"},
            {"sheet", "COLSxROWS",
             "a contact sheet of COLS x ROWS pictures spread over the duration, each with its\n"
             "      time under it"},
            {"force", "", "replace an existing --output FILE", false, true},
        },
        "The picture is deinterlaced and shown at its display aspect. A source without\n"
        "video gives its cover picture, if it has one. Prints {\"path\", \"output\",\n"
        "\"stream\", \"cover\", \"width\", \"height\", \"time\" (us)} or, for a sheet, the\n"
        "sheet's size, \"tile_width\", \"tile_height\" and \"frames\": [{\"time\", \"x\", \"y\"}].",
        RunThumbnail,
    };
    return command;
}

}  // namespace Quilex::Probe
