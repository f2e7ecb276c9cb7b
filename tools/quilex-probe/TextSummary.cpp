/*
 * Renders the JSON description of a source as aligned text for people: a general section, one
 * section per stream, then chapters and programs. Small readers take values out of the JSON and
 * give an empty or zero value for what is absent or of the wrong type; formatters turn those into
 * text, and Section drops lines whose value is empty. That chain lets the section builders add
 * most lines without checking first. Nothing is kept between calls, and the JSON is only read.
 */
#include "TextSummary.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Host/Conf/Enums.h"
#include "Host/Conf/Format.h"
#include "Host/Core/PrintableText.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {
namespace {

using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecSubtitle;
using Conf::IFormatCodecVideo;
using Conf::IFormatFile;

// Counted without the indent, so with both the colon of a normal line falls after 20 characters.
constexpr size_t LABEL_WIDTH = 18;
constexpr const char* INDENT = "  ";

// `format` must consume exactly one double. Output longer than the buffer is cut by snprintf, not
// written past its end.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// "29.970" -> "29.97", "25.000" -> "25".
std::string WithoutTrailingZeros(std::string text) {
    // Only zeros after a decimal point may go: without this test "100" would become "1".
    if (text.find('.') == std::string::npos) {
        return text;
    }
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    // Reached with a bare point when all decimals were zeros: "25.000" is "25." by now.
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// The number of UTF-8 code points: what a terminal shows as columns for the scripts tags
// are written in.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The two bytes C3 A9
        // of an accented e therefore add one column, from the C3.
        columns += (c & 0xC0) != 0x80;
    }
    return columns;
}

// `text` cut to `columns` code points, the cut marked with "...".
std::string FitColumns(const std::string& text, size_t columns) {
    // Text that fits is returned whole, so the marker appears only where something was really cut.
    if (Columns(text) <= columns) {
        return text;
    }
    size_t kept = 0;
    size_t end = 0;
    while (end < text.size()) {
        size_t next = end + 1;
        // Moves `next` past the continuation bytes, so that the cut falls between code points and
        // never inside one.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            ++next;
        }
        // Three columns are held back for the marker: with 10 letters and 8 columns, five are kept
        // and "abcdefghij" becomes "abcde...", again 8 wide.
        if (kept + 1 > columns - 3) {
            break;
        }
        ++kept;
        end = next;
    }
    return text.substr(0, end) + "...";
}

// Lines of one section, aligned on their labels.
class Section {
public:
    Section(std::string title, const SummaryOptions& options)
        : m_text(std::move(title) + "\n"), m_full(options.full) {}

    void Add(const std::string& label, const std::string& value) {
        // Dropping empty values here is what lets callers pass a reader's result straight in; a
        // key missing from the JSON simply gives no line.
        if (value.empty()) {
            return;
        }
        std::string line = INDENT + label;
        // Pads short labels to the common width. The max keeps a longer label whole, since resize
        // would otherwise cut it, and its colon then stands further right.
        line.resize(std::max(line.size(), std::string(INDENT).size() + LABEL_WIDTH), ' ');
        line += ": ";
        // Tags come from the file: one line each, nothing a terminal would act on.
        const std::string shown = Core::PrintableText(value, Core::LineBreaks::Escape);
        // The value gets the columns its label leaves, measured after escaping because an escape
        // is longer than the character it replaces. The full option turns the cutting off but not
        // the escaping.
        m_text +=
            line + (m_full ? shown : FitColumns(shown, SUMMARY_COLUMNS - Columns(line))) + "\n";
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    bool m_full = false;
};

// Treats a non-object, a missing key and an explicit null alike, as null. The pointer refers into
// `object` and is valid only while that lives unchanged.
const Json* Find(const Json& object, const std::string& key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A value of another type reads as an empty string, the same as a missing one, so that get cannot
// throw a type error.
std::string String(const Json& object, const std::string& key) {
    const Json* value = Find(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Missing and non-numeric values read as 0, and a fractional number loses its fraction. Where 0 is
// itself meaningful, the caller has to test for the key with Find.
int64_t Integer(const Json& object, const std::string& key) {
    const Json* value = Find(object, key);
    return value && value->is_number() ? value->get<int64_t>() : 0;
}

// True only for a JSON true; a number or a string such as "true" counts as false.
bool Boolean(const Json& object, const std::string& key) {
    const Json* value = Find(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// "num/den" as the two numbers; {0, 0} when it is not one.
std::pair<int64_t, int64_t> Ratio(const Json& object, const std::string& key) {
    const std::string text = String(object, key);
    long long num = 0;
    long long den = 0;
    // Both numbers must be read: "16/9" gives {16, 9}, while "16:9" or an empty string gives {0,
    // 0}. A zero denominator can still come back, so callers test both parts before dividing.
    if (std::sscanf(text.c_str(), "%lld/%lld", &num, &den) != 2) {
        return {0, 0};
    }
    return {num, den};
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

std::string Bitrate(int64_t bitsPerSecond) {
    if (bitsPerSecond <= 0) {
        return {};
    }
    const double kilobits = static_cast<double>(bitsPerSecond) / 1000.0;
    // One decimal matters only for low rates: 64000 gives "64.0 kb/s" and 128000 gives "128 kb/s".
    return Format(kilobits < 100 ? "%.1f kb/s" : "%.0f kb/s", kilobits);
}

std::string Duration(int64_t microseconds) {
    // The sentinel is tested before the sign, so an unknown duration is named as such, while zero
    // or a negative one gives an empty string and so no line.
    if (microseconds == UNKNOWN_DURATION) {
        return "unknown";
    }
    return microseconds > 0 ? ClockTime(microseconds) : std::string();
}

// "MP4 (MPEG-4 Part 14)" for "mp4": the muxer's long name says what people call it.
std::string ContainerName(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    const char* longName = nullptr;
    // The muxer is asked first and the demuxer only when there is none, which covers formats
    // FFmpeg can read but not write. With neither, or without a long name, the short name stands
    // alone.
    if (const AVOutputFormat* muxer = av_guess_format(name.c_str(), nullptr, nullptr)) {
        longName = muxer->long_name;
    } else if (const AVInputFormat* demuxer = av_find_input_format(name.c_str())) {
        longName = demuxer->long_name;
    }
    return longName ? name + " - " + longName : name;
}

// "Creation time" for "creation_time", "MYKEY" as it is.
std::string TagLabel(std::string key) {
    for (char& c : key) {
        c = c == '_' ? ' ' : c;
    }
    // Only ASCII a to z is raised, so the first byte of a multi-byte character is left untouched.
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') {
        key[0] = static_cast<char>(key[0] - 'a' + 'A');
    }
    return key;
}

std::string GeneralSection(const Json& info, const SummaryOptions& options) {
    // This is a copy, or a null value when the key is absent. The tags pointer taken below refers
    // into it, so it has to live until the tags have been added.
    const Json& format = info.contains("format") ? info["format"] : Json();
    Section section("General", options);
    section.Add("Complete name", String(info, "path"));
    section.Add("Container", ContainerName(String(format, IFormatFile::TAG_CONTAINER)));
    const int64_t size = Integer(info, "size");
    if (size > 0) {
        section.Add("File size", Format("%.2f MiB", static_cast<double>(size) / (1024.0 * 1024.0)) +
                                     " (" + std::to_string(size) + " bytes)");
    }
    const int64_t duration = Integer(info, "duration");
    section.Add("Duration", Duration(duration));
    // Bytes times 8 are bits, and times 1e6 over microseconds makes them bits per second:
    // 1,000,000 bytes in 8,000,000 us give 1,000,000 b/s, shown as "1000 kb/s". The product is
    // formed in double because in int64_t it would overflow for sizes above about 1.15 TB.
    if (size > 0 && duration > 0 && duration != UNKNOWN_DURATION) {
        section.Add("Overall bitrate",
                    Bitrate(static_cast<int64_t>(static_cast<double>(size) * 8e6 /
                                                 static_cast<double>(duration))));
    }
    // The title first, then every other tag in the file's order.
    const Json* tags = Find(format, IFormatFile::TAG_METADATA);
    section.Add("Title", String(format, IFormatFile::TAG_TITLE));
    section.Add("Service name", String(format, IFormatFile::TAG_SERVICE_NAME));
    if (tags && tags->is_object()) {
        for (const auto& [key, value] : tags->items()) {
            // The title already has its line above, so it is skipped here; tags that are not
            // strings are left out.
            if (key != IFormatFile::TAG_TITLE && value.is_string()) {
                section.Add(TagLabel(key), value.get<std::string>());
            }
        }
    }
    // The creation time gets this label only when it is marked as taken from the file system, so
    // it is not mistaken for a time the container recorded.
    if (String(format, "creation_time_source") == "file system") {
        section.Add("File date", String(format, IFormatFile::TAG_CREATION_TIME));
    }
    return section.Text();
}

// One line per chapter: its start as the label, its title and end as the value.
std::string ChaptersSection(const Json& info, const SummaryOptions& options) {
    const Json* format = Find(info, "format");
    const Json* chapters = format ? Find(*format, IFormatFile::TAG_CHAPTERS) : nullptr;
    // An empty result makes SummaryText leave out the blank line as well as the section.
    if (!chapters || !chapters->is_array() || chapters->empty()) {
        return {};
    }
    Section section("Chapters", options);
    for (const Json& chapter : *chapters) {
        std::string title = String(chapter, IFormatFile::TAG_TITLE);
        section.Add(ClockTime(Integer(chapter, IFormatFile::TAG_CHAPTER_START)),
                    (title.empty() ? std::string("(untitled)") : title) + " (to " +
                        ClockTime(Integer(chapter, IFormatFile::TAG_CHAPTER_END)) + ")");
    }
    return section.Text();
}

// Unlike ChaptersSection, each section here brings its own leading blank line, because there can
// be several; the caller appends the text as it is.
std::string ProgramSections(const Json& info, const SummaryOptions& options) {
    const Json* format = Find(info, "format");
    const Json* programs = format ? Find(*format, IFormatFile::TAG_PROGRAMS) : nullptr;
    if (!programs || !programs->is_array()) {
        return {};
    }
    std::string text;
    for (const Json& program : *programs) {
        Section section(
            "Program " + std::to_string(Integer(program, IFormatFile::TAG_PROGRAM_NUMBER)),
            options);
        section.Add("Service name", String(program, IFormatFile::TAG_SERVICE_NAME));
        section.Add("Service provider", String(program, IFormatFile::TAG_SERVICE_PROVIDER));
        std::string ids;
        if (const Json* list = Find(program, IFormatFile::TAG_PROGRAM_STREAM_IDS);
            list && list->is_array()) {
            for (const Json& id : *list) {
                // Ids are shown in hexadecimal, so 256 and 257 become "0x100, 0x101". Elements
                // that are not integers are skipped, and if none remains the line is dropped.
                if (id.is_number_integer()) {
                    char hex[32];
                    std::snprintf(hex, sizeof hex, "0x%llX",
                                  static_cast<unsigned long long>(id.get<int64_t>()));
                    ids += (ids.empty() ? "" : ", ") + std::string(hex);
                }
            }
        }
        section.Add("Stream ids", ids);
        text += "\n" + section.Text();
    }
    return text;
}

// A picture (cover art, an image file) has neither a bitrate nor a frame rate of its own.
bool IsPicture(const Json& description) {
    return Boolean(description, IFormatCodecVideo::TAG_COVER_FLAG) ||
           Boolean(description, IFormatCodecVideo::TAG_IMAGE_FLAG);
}

// "~198 kb/s (estimated)" for a rate the library shared out of the file's.
std::string MarkedIfEstimated(const std::string& value, bool estimated) {
    // An empty value stays empty, so that an unknown rate gives no line instead of a bare "~
    // (estimated)".
    return value.empty() || !estimated ? value : "~" + value + " (estimated)";
}

// The file's own flags of the stream, but default and forced, which have their own lines.
std::string OtherFlags(const Json& description) {
    static const std::pair<const char*, const char*> FLAGS[] = {
        {"hearing_impaired", "hearing impaired"},
        {"visual_impaired", "visually impaired"},
        {"original", "original"},
        {"comment", "commentary"},
        {"dub", "dub"},
        {"lyrics", "lyrics"},
        {"karaoke", "karaoke"},
        {"clean_effects", "clean effects"},
        {"captions", "captions"},
        {"descriptions", "descriptions"},
        {"attached_pic", "attached picture"},
        {"still_image", "still image"},
    };
    const Json* disposition = Find(description, IFormatCodec::TAG_DISPOSITION);
    std::string text;
    // The names come out in the order of the table, not that of the JSON. Only flags that are set
    // are listed, so a stream with none of them has no line.
    for (const auto& [key, name] : FLAGS) {
        if (disposition && Boolean(*disposition, key)) {
            text += (text.empty() ? "" : ", ") + std::string(name);
        }
    }
    return text;
}

std::string LanguageLine(const Json& stream) {
    const std::string code = String(stream, "language");
    if (code == "und") {
        return {};  // "undetermined" is what muxers write when nobody said
    }
    // The readable name wins over the code, which is shown only when there is no name.
    const std::string name = String(stream, "language_name");
    if (name.empty()) {
        return code;
    }
    return name;
}

// Stream tags not shown on a line of their own; a Matroska muxer's statistics and an MP4
// muxer's handler names say nothing a person looks for.
bool IsShownOrNoise(const std::string& key) {
    static const char* const KEYS[] = {"title",
                                       "language",
                                       "encoder",
                                       "duration",
                                       "handler_name",
                                       "vendor_id",
                                       "number_of_frames",
                                       "number_of_bytes",
                                       "_statistics_tags",
                                       "_statistics_writing_app",
                                       "_statistics_writing_date_utc",
                                       "bps"};
    // Keys are compared in lower case because the table is in lower case while tags may come as
    // "BPS" or "DURATION".
    std::string lower = key;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* shown : KEYS) {
        // rfind with position 0 tests for a prefix, so a key with a language suffix matches too:
        // "BPS-eng" becomes "bps-eng", which starts with "bps-". The hyphen keeps a longer word
        // that merely begins the same way from matching.
        if (lower == shown || lower.rfind(std::string(shown) + "-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Called after the lines specific to the type, so these follow them in each section. `stream`
// carries the values about the stream as a whole and `description` those of its codec and tags.
void AddCommonStreamLines(Section& section, const Json& stream, const Json& description) {
    if (!IsPicture(description)) {
        section.Add("Bitrate",
                    MarkedIfEstimated(Bitrate(Integer(description, IFormatCodec::TAG_BITRATE)),
                                      Boolean(description, IFormatCodec::TAG_BITRATE_ESTIMATED)));
        section.Add("Duration", Duration(Integer(stream, "duration")));
    }
    section.Add("Title", String(stream, "title"));
    section.Add("Language", LanguageLine(stream));
    const Json* disposition = Find(description, IFormatCodec::TAG_DISPOSITION);
    // Without a disposition nothing is known about the flags, so the lines are left out. With one,
    // a flag that is absent reads as "no".
    if (disposition) {
        section.Add("Default", YesNo(Boolean(*disposition, "default")));
        section.Add("Forced", YesNo(Boolean(*disposition, "forced")));
        section.Add("Flags", OtherFlags(description));
    }
    // The stream the library takes as the main one of its kind, which is not the file's
    // default flag.
    section.Add("Main stream", YesNo(Boolean(description, IFormatCodec::TAG_DEFAULT_STREAM)));
    const Json* tags = Find(description, IFormatCodec::TAG_METADATA);
    section.Add("Writing library", tags ? String(*tags, IFormatFile::TAG_ENCODER) : std::string());
    if (tags && tags->is_object()) {
        for (const auto& [key, value] : tags->items()) {
            if (!IsShownOrNoise(key) && value.is_string()) {
                section.Add(TagLabel(key), value.get<std::string>());
            }
        }
    }
}

// AAC profiles by the names people know them by.
std::string ProfileName(const std::string& codec, const std::string& profile) {
    if (codec != "aac") {
        return profile;
    }
    static const std::pair<const char*, const char*> AAC[] = {
        {"main", "Main"}, {"low", "LC"},         {"ssr", "SSR"}, {"ltp", "LTP"},
        {"he", "HE-AAC"}, {"he_v2", "HE-AACv2"}, {"ld", "LD"},   {"eld", "ELD"},
    };
    // A profile that is not in the table falls through to the return below and is shown as it
    // came.
    for (const auto& [key, name] : AAC) {
        if (profile == key) {
            return name;
        }
    }
    return profile;
}

// "h264, High@L3.1": the codec, its profile, and its level where the stream gives one.
std::string CodecLine(const Json& stream, const Json& description) {
    const std::string codec = String(description, IFormatCodec::TAG_CODEC_ID);
    // The parameter sets' profile (InfoCommand adds it) is the one people read in other
    // tools; libavcodec's name of the container's profile number otherwise.
    std::string profile = ProfileName(codec, String(description, IFormatCodec::TAG_PROFILE));
    // The stream's own profile is only a fallback, used when the description has none.
    if (profile.empty()) {
        profile = String(stream, "profile");
    }
    // "High@L3.1" for a numbered level, "Main@Main" for a named one.
    const std::string level = String(stream, "level");
    if (!level.empty()) {
        const bool numbered = level[0] >= '0' && level[0] <= '9';
        profile += (profile.empty() ? "" : "@") + std::string(numbered ? "L" : "") + level;
    }
    return profile.empty() ? codec : codec + ", " + profile;
}

// Any other order gives an empty string, on which AddVideoLines falls back to the interlace flag.
std::string FieldOrderText(const std::string& order) {
    if (order == "tt" || order == "tb") {
        return "interlaced, top field first";
    }
    if (order == "bb" || order == "bt") {
        return "interlaced, bottom field first";
    }
    return {};
}

// A value of the side data with at most four decimals, as written: 0.708, 0.3127, 1000.
std::string Decimals4(double value) { return WithoutTrailingZeros(Format("%.4f", value)); }

// A point needs both coordinates; with one missing or not a number the result is empty and the
// caller skips the point.
std::string Chromaticity(const Json& display, const char* x, const char* y) {
    const Json* xValue = Find(display, x);
    const Json* yValue = Find(display, y);
    if (!xValue || !yValue || !xValue->is_number() || !yValue->is_number()) {
        return {};
    }
    return "(" + Decimals4(xValue->get<double>()) + "," + Decimals4(yValue->get<double>()) + ")";
}

// "R(0.708,0.292) G(0.17,0.797) B(0.131,0.046) WP(0.3127,0.329), 0.005-1000 cd/m2".
std::string MasteringDisplayLine(const Json& display) {
    std::string text;
    const std::pair<const char*, std::pair<const char*, const char*>> points[] = {
        {"R", {"red_x", "red_y"}},
        {"G", {"green_x", "green_y"}},
        {"B", {"blue_x", "blue_y"}},
        {"WP", {"white_x", "white_y"}},
    };
    // Each point is added on its own, so an incomplete one does not hide the others.
    for (const auto& [name, keys] : points) {
        if (const std::string xy = Chromaticity(display, keys.first, keys.second); !xy.empty()) {
            text += (text.empty() ? "" : " ") + std::string(name) + xy;
        }
    }
    const Json* low = Find(display, "min_luminance");
    const Json* high = Find(display, "max_luminance");
    // The range needs both ends. With no points before it, the separator is left out and the line
    // starts with the luminance.
    if (low && high && low->is_number() && high->is_number()) {
        text += (text.empty() ? "" : ", ") + Decimals4(low->get<double>()) + "-" +
                Decimals4(high->get<double>()) + " cd/m2";
    }
    return text;
}

// Reads the "_name" entry that sits beside each key, the readable form of the value. An absent
// name gives an empty value, so that line disappears.
void AddColourLines(Section& section, const Json& description) {
    section.Add("Colour primaries",
                String(description, IFormatCodecVideo::TAG_COLOR_PRIMARIES + "_name"));
    section.Add("Transfer", String(description, IFormatCodecVideo::TAG_COLOR_TRANSFER + "_name"));
    section.Add("Matrix", String(description, IFormatCodecVideo::TAG_COLOR_SPACE + "_name"));
    const std::string range = String(description, IFormatCodecVideo::TAG_COLOR_RANGE + "_name");
    // "tv" and "pc" are FFmpeg's names for limited and full range; any other name is passed on
    // unchanged.
    section.Add("Colour range", range == "tv" ? "limited" : range == "pc" ? "full" : range);
    section.Add("Chroma location",
                String(description, IFormatCodecVideo::TAG_CHROMA_LOCATION + "_name"));
    if (const Json* display = Find(description, IFormatCodecVideo::TAG_MASTERING_DISPLAY)) {
        section.Add("Mastering display", MasteringDisplayLine(*display));
    }
    if (const Json* light = Find(description, IFormatCodecVideo::TAG_CONTENT_LIGHT)) {
        // A missing number reads as 0 here, so the line appears whenever the content light entry
        // exists.
        section.Add("Content light", "MaxCLL " + std::to_string(Integer(*light, "max_cll")) +
                                         " cd/m2, MaxFALL " +
                                         std::to_string(Integer(*light, "max_fall")) + " cd/m2");
    }
}

void AddVideoLines(Section& section, const Json& stream, const Json& description) {
    section.Add("Codec", CodecLine(stream, description));
    const int64_t width = Integer(description, IFormatCodecVideo::TAG_WIDTH);
    const int64_t height = Integer(description, IFormatCodecVideo::TAG_HEIGHT);
    if (width > 0 && height > 0) {
        section.Add("Picture size",
                    std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    const auto [aspectNum, aspectDen] = Ratio(description, IFormatCodecVideo::TAG_DISPLAY_ASPECT);
    // Both parts must be positive, which also keeps the division from meeting a zero: 16/9 is
    // shown as "16:9 (1.778)", and {0, 0} gives no line.
    if (aspectNum > 0 && aspectDen > 0) {
        section.Add("Display aspect",
                    std::to_string(aspectNum) + ":" + std::to_string(aspectDen) + " (" +
                        Format("%.3f", static_cast<double>(aspectNum) / aspectDen) + ")");
    }
    const auto [fpsNum, fpsDen] = Ratio(description, IFormatCodecVideo::TAG_FPS);
    if (fpsNum > 0 && fpsDen > 0 && !IsPicture(description)) {
        section.Add("Frame rate",
                    MarkedIfEstimated(DecimalRate(fpsNum, fpsDen) + " fps",
                                      Boolean(description, IFormatCodecVideo::TAG_FPS_ESTIMATED)));
        const std::string mode = String(description, IFormatCodecVideo::TAG_FRAME_RATE_MODE);
        if (!mode.empty()) {
            section.Add("Frame rate mode", mode);
        }
        // The limits are shown only for a variable rate, and each only if it is a number, so one
        // may appear without the other.
        if (mode == IFormatCodecVideo::FRAME_RATE_MODE_VARIABLE) {
            for (const auto& [label, key] :
                 {std::pair{"Min. frame rate", IFormatCodecVideo::TAG_FPS_MINIMUM},
                  std::pair{"Max. frame rate", IFormatCodecVideo::TAG_FPS_MAXIMUM}}) {
                if (const Json* rate = Find(description, key); rate && rate->is_number()) {
                    section.Add(label, Format("%.3f", rate->get<double>()) + " fps");
                }
            }
        }
    }
    if (!IsPicture(description)) {
        const std::string fields =
            FieldOrderText(String(description, IFormatCodecVideo::TAG_FIELD_ORDER + "_name"));
        // A known field order decides first, then the interlace flag. With neither present the
        // stream is reported as progressive.
        section.Add("Scan type", !fields.empty() ? fields
                                 : Boolean(description, IFormatCodecVideo::TAG_INTERLACE_FLAG)
                                     ? "interlaced"
                                     : "progressive");
    }
    // Angles under half a degree would print as 0 and are left out. The magnitude is tested, so a
    // turn of -90 is still shown, with its sign.
    if (const Json* rotation = Find(description, IFormatCodecVideo::TAG_ROTATION);
        rotation && rotation->is_number() && std::fabs(rotation->get<double>()) >= 0.5) {
        section.Add("Rotation", Format("%.0f degrees", rotation->get<double>()));
    }
    const auto pixelFormat = PixelFormatFFMPEGFromQuilex(
        static_cast<PixFmt>(Integer(description, IFormatCodecVideo::TAG_PIXEL_FORMAT)));
    // The key is looked up as well because Integer gives 0 for a missing one, and that 0 alone
    // could not be told from a stored 0.
    if (const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(pixelFormat);
        pixels && Find(description, IFormatCodecVideo::TAG_PIXEL_FORMAT)) {
        section.Add("Pixel format", pixels->name);
        // The depth is that of the first component, which stands for the whole format here.
        section.Add("Bit depth", std::to_string(pixels->comp[0].depth) + " bits");
    }
    AddColourLines(section, description);
    if (Boolean(description, IFormatCodecVideo::TAG_COVER_FLAG)) {
        section.Add("Cover picture", "yes");
    }
}

// 48 kHz, 44.1 kHz, 22.05 kHz, 11.025 kHz.
std::string SampleRate(int64_t rate) { return DecimalRate(rate, 1000) + " kHz"; }

// Each line stands on its own: a missing rate, channel count or sample format drops that line and
// leaves the rest.
void AddAudioLines(Section& section, const Json& stream, const Json& description) {
    section.Add("Codec", CodecLine(stream, description));
    const int64_t rate = Integer(description, IFormatCodecAudio::TAG_SAMPLE_RATE);
    if (rate > 0) {
        section.Add("Sample rate", SampleRate(rate));
    }
    const int64_t channels = Integer(description, IFormatCodecAudio::TAG_CHANNELS);
    if (channels > 0) {
        const auto& layout = Conf::LayoutRecord::Find(static_cast<Conf::ChannelLayout>(
            Integer(description, IFormatCodecAudio::TAG_CHANNEL_LAYOUT)));
        std::string line = std::to_string(channels) + (channels == 1 ? " channel" : " channels");
        // The layout's name is added only when its channel count agrees with the stream's, so that
        // a line never pairs a count with the name of a different layout.
        if (layout.channels == channels) {
            line += std::string(" (") + layout.name + ")";
        }
        section.Add("Channels", line);
    }
    // A missing key is passed on as -1 because Integer would turn it into 0, a value the key could
    // hold itself. av_get_sample_fmt_name returns null for an invalid format, and then no line is
    // added.
    const auto sampleFormat = SampleFormatFFMPEGFromQuilex(static_cast<Conf::SampleFormats>(
        Find(description, IFormatCodecAudio::TAG_SAMPLE_FORMAT)
            ? Integer(description, IFormatCodecAudio::TAG_SAMPLE_FORMAT)
            : -1));
    if (const char* name = av_get_sample_fmt_name(sampleFormat)) {
        section.Add("Sample format", name);
    }
    // The source's own depth where the stream gives it (24-bit FLAC decodes to 32-bit
    // samples); else the coded sample size, which for float samples says nothing.
    int64_t bits = Integer(description, IFormatCodec::TAG_BITS_PER_RAW_SAMPLE);
    if (bits <= 0) {
        bits = Integer(description, IFormatCodecAudio::TAG_BITS_PER_SAMPLE);
        // Comparing the packed form covers the planar float formats too, such as fltp. Clearing
        // the value drops the line; a raw depth found above is not affected, since this runs only
        // in the fallback.
        if (av_get_packed_sample_fmt(sampleFormat) == AV_SAMPLE_FMT_FLT ||
            av_get_packed_sample_fmt(sampleFormat) == AV_SAMPLE_FMT_DBL) {
            bits = 0;
        }
    }
    if (bits > 0) {
        section.Add("Bit depth", std::to_string(bits) + " bits");
    }
}

void AddSubtitleLines(Section& section, const Json& description) {
    section.Add("Format", String(description, IFormatCodec::TAG_CODEC_ID));
    section.Add("Charset", String(description, IFormatCodecSubtitle::TAG_CHARSET_ENCODING));
}

std::string StreamSection(const Json& stream, const SummaryOptions& options) {
    const std::string type = String(stream, "type");
    // The conditional yields a temporary, a copy or a null value, and binding it to a const
    // reference keeps it alive to the end of the function.
    const Json& description = stream.contains("description") ? stream["description"] : Json();
    const std::string index = std::to_string(Integer(stream, "index"));
    // Checked before the type, so a stream of any kind without a description gets this short
    // section.
    if (description.is_null()) {
        Section section("Stream " + index, options);
        section.Add("Type", type + ", not described");
        return section.Text();
    }
    if (type == "video") {
        Section section("Video stream " + index, options);
        AddVideoLines(section, stream, description);
        AddCommonStreamLines(section, stream, description);
        return section.Text();
    }
    if (type == "audio") {
        Section section("Audio stream " + index, options);
        AddAudioLines(section, stream, description);
        AddCommonStreamLines(section, stream, description);
        return section.Text();
    }
    // Every type other than video and audio lands here, so a new kind of stream would be titled as
    // a subtitle until it gets a branch of its own.
    Section section(
        (type == "text_subtitle" ? "Text subtitle stream " : "Subtitle stream ") + index, options);
    AddSubtitleLines(section, description);
    AddCommonStreamLines(section, stream, description);
    return section.Text();
}

}  // namespace

// Rounds to the nearest millisecond and leaves the hours unpadded: 3,661,234,500 us become
// 3,661,235 ms, shown as "1:01:01.235". Hours are not wrapped into days.
std::string ClockTime(int64_t microseconds) {
    const bool negative = microseconds < 0;
    // Negating as unsigned is defined even for the smallest int64_t, whose positive counterpart
    // does not fit the signed type.
    const uint64_t us =
        negative ? 0 - static_cast<uint64_t>(microseconds) : static_cast<uint64_t>(microseconds);
    // Rounding comes before the split into fields so that a carry reaches the seconds and minutes:
    // 59,999,600 us become 60,000 ms and print as "0:01:00.000".
    const uint64_t ms = (us + 500) / 1000;
    char text[48];
    std::snprintf(text, sizeof(text), "%s%llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// Rounds to three decimals before trimming: 30000/1001 gives "29.970" and then "29.97", and 25/1
// gives "25". The zero check keeps the division from producing infinity or NaN.
std::string DecimalRate(int64_t numerator, int64_t denominator) {
    if (denominator == 0) {
        return "0";
    }
    return WithoutTrailingZeros(Format("%.3f", static_cast<double>(numerator) / denominator));
}

// The general section has no blank line before it; each later part is set off by one. Streams keep
// the order of the JSON array, and a missing or malformed array just adds no sections.
std::string SummaryText(const Json& info, const SummaryOptions& options) {
    std::string text = GeneralSection(info, options);
    if (const Json* streams = Find(info, "streams"); streams && streams->is_array()) {
        for (const Json& stream : *streams) {
            text += "\n" + StreamSection(stream, options);
        }
    }
    if (std::string chapters = ChaptersSection(info, options); !chapters.empty()) {
        text += "\n" + chapters;
    }
    // Appended without a separator, since this text already starts with a blank line or is empty.
    text += ProgramSections(info, options);
    return text;
}

}  // namespace Quilex::Probe
