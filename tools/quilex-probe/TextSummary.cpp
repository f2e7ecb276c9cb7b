/*
 * Turns the JSON description of a media source into aligned lines for a terminal. SummaryText
 * writes the general section and then walks the streams, choosing the lines by stream type. The
 * readers built on Find give an empty or zero value for a field that is missing, null or of the
 * wrong type, formatters such as Bitrate and Duration turn zero into an empty string, and
 * Section::Add drops a line without a value. So a missing bitrate or language leaves no line and
 * raises no error.
 */
#include "TextSummary.h"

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

// The library's "could not be determined" duration (30 days).
constexpr int64_t UNKNOWN_DURATION = 2592000000000LL;
// With the indent of 2 and the ": " after the label, values start after 22 columns, which leaves
// 78 of the 100 for the value.
constexpr size_t LABEL_WIDTH = 18;
constexpr const char* INDENT = "  ";

// `format` must hold exactly one conversion for a double. A result longer than 63 characters is
// cut.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// The number of UTF-8 code points: what a terminal shows as columns for the scripts tags
// are written in.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (unsigned char c : text) {
        // Bytes of the form 10xxxxxx continue a code point and aren't counted, so a two-byte "é"
        // adds 1.
        columns += (c & 0xC0) != 0x80;
    }
    return columns;
}

// `text` cut to `columns` code points, the cut marked with "...".
std::string FitColumns(const std::string& text, size_t columns) {
    if (Columns(text) <= columns) {
        return text;
    }
    size_t kept = 0;
    size_t end = 0;
    while (end < text.size()) {
        // Steps over a whole code point at a time, so the cut can't leave half a character behind.
        size_t next = end + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            ++next;
        }
        // Three columns are kept for the dots: with 78 columns, 75 code points stay and "..."
        // fills the rest.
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
    explicit Section(std::string title) : m_text(std::move(title) + "\n") {}

    void Add(const std::string& label, const std::string& value) {
        // Callers rely on this: they pass an empty string for a value they don't know instead of
        // testing first.
        if (value.empty()) {
            return;
        }
        std::string line = INDENT + label;
        // The max keeps a label longer than LABEL_WIDTH whole; a plain resize would cut it.
        line.resize(std::max(line.size(), std::string(INDENT).size() + LABEL_WIDTH), ' ');
        line += ": ";
        // Tags come from the file: one line each, nothing a terminal would act on.
        const std::string shown = Core::PrintableText(value, Core::LineBreaks::Escape);
        // Fitted after escaping, because an escape takes more columns than the character it
        // replaces.
        m_text += line + FitColumns(shown, SUMMARY_COLUMNS - Columns(line)) + "\n";
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Missing key, null value and non-object all give nullptr, so callers need one test. The result
// points into `object` and is valid only as long as that is.
const Json* Find(const Json& object, const std::string& key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string String(const Json& object, const std::string& key) {
    const Json* value = Find(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Zero stands for absent as well as for a real 0. A fractional number loses its fraction.
int64_t Integer(const Json& object, const std::string& key) {
    const Json* value = Find(object, key);
    return value && value->is_number() ? value->get<int64_t>() : 0;
}

bool Boolean(const Json& object, const std::string& key) {
    const Json* value = Find(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// "num/den" as the two numbers; {0, 0} when it is not one.
std::pair<int64_t, int64_t> Ratio(const Json& object, const std::string& key) {
    const std::string text = String(object, key);
    long long num = 0;
    long long den = 0;
    // Both numbers must be there: "30000/1001" gives {30000, 1001}, while "25" fills one and gives
    // {0, 0}. The denominator may still be 0 or negative, so callers test both parts before
    // dividing.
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
    // One decimal below 100 kb/s, where it still matters: 96500 gives "96.5 kb/s" and 128000 gives
    // "128 kb/s".
    return Format(kilobits < 100 ? "%.1f kb/s" : "%.0f kb/s", kilobits);
}

std::string Duration(int64_t microseconds) {
    // The marker is a large positive number and would otherwise be printed as a real time of 720
    // hours. Zero and negative durations give an empty string, which drops the line.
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
    // The demuxer is asked second, for formats that FFmpeg can read but not write. A name that
    // neither knows is shown as it is.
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
    // Compares against plain ASCII letters, so the result doesn't depend on the locale and the
    // first byte of a multi-byte character is left alone.
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') {
        key[0] = static_cast<char>(key[0] - 'a' + 'A');
    }
    return key;
}

std::string GeneralSection(const Json& info) {
    // The reference keeps the temporary alive for the whole function. Without "format" it is a
    // null value, for which the readers return their empty results.
    const Json& format = info.contains("format") ? info["format"] : Json();
    Section section("General");
    section.Add("Container", ContainerName(String(format, IFormatFile::TAG_CONTAINER)));
    const int64_t size = Integer(info, "size");
    if (size > 0) {
        section.Add("File size", Format("%.2f MiB", static_cast<double>(size) / (1024.0 * 1024.0)) +
                                     " (" + std::to_string(size) + " bytes)");
    }
    const int64_t duration = Integer(info, "duration");
    section.Add("Duration", Duration(duration));
    // The unknown marker has to be excluded, or the file size would be spread over 30 days and
    // give a false, tiny rate.
    if (size > 0 && duration > 0 && duration != UNKNOWN_DURATION) {
        section.Add("Overall bitrate",
                    Bitrate(static_cast<int64_t>(static_cast<double>(size) * 8e6 /
                                                 static_cast<double>(duration))));
    }
    // The title first, then every other tag in the file's order.
    const Json* tags = Find(format, IFormatFile::TAG_METADATA);
    section.Add("Title", String(format, IFormatFile::TAG_TITLE));
    if (tags && tags->is_object()) {
        for (const auto& [key, value] : tags->items()) {
            // The title already has its line above, so it is skipped here. Values that aren't
            // strings are skipped as well, since get<std::string> would throw on them.
            if (key != IFormatFile::TAG_TITLE && value.is_string()) {
                section.Add(TagLabel(key), value.get<std::string>());
            }
        }
    }
    return section.Text();
}

// Called after the lines of the particular type, so these close the section. The duration comes
// from the stream object, the others from its description. "Default" is printed even when the flag
// is missing, as "no".
void AddCommonStreamLines(Section& section, const Json& stream, const Json& description) {
    section.Add("Bitrate", Bitrate(Integer(description, IFormatCodec::TAG_BITRATE)));
    section.Add("Duration", Duration(Integer(stream, "duration")));
    section.Add("Language", String(description, IFormatCodec::TAG_LANGUAGE));
    section.Add("Default", YesNo(Boolean(description, IFormatCodec::TAG_DEFAULT_STREAM)));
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
    // A profile that isn't in the table falls through and is shown under its own name.
    for (const auto& [key, name] : AAC) {
        if (profile == key) {
            return name;
        }
    }
    return profile;
}

std::string CodecLine(const Json& description) {
    const std::string codec = String(description, IFormatCodec::TAG_CODEC_ID);
    const std::string profile = ProfileName(codec, String(description, IFormatCodec::TAG_PROFILE));
    // "aac" with profile "low" reads "aac, LC"; without a profile the codec stands alone.
    return profile.empty() ? codec : codec + ", " + profile;
}

void AddVideoLines(Section& section, const Json& description) {
    section.Add("Codec", CodecLine(description));
    const int64_t width = Integer(description, IFormatCodecVideo::TAG_WIDTH);
    const int64_t height = Integer(description, IFormatCodecVideo::TAG_HEIGHT);
    if (width > 0 && height > 0) {
        section.Add("Picture size",
                    std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    const auto [aspectNum, aspectDen] = Ratio(description, IFormatCodecVideo::TAG_DISPLAY_ASPECT);
    if (aspectNum > 0 && aspectDen > 0) {
        // The decimal helps with uncommon ratios: 16/9 is shown as "16:9 (1.778)".
        section.Add("Display aspect",
                    std::to_string(aspectNum) + ":" + std::to_string(aspectDen) + " (" +
                        Format("%.3f", static_cast<double>(aspectNum) / aspectDen) + ")");
    }
    const auto [fpsNum, fpsDen] = Ratio(description, IFormatCodecVideo::TAG_FPS);
    if (fpsNum > 0 && fpsDen > 0) {
        section.Add("Frame rate", DecimalRate(fpsNum, fpsDen) + " fps");
    }
    // A missing flag reads as false and so as progressive.
    section.Add("Scan type", Boolean(description, IFormatCodecVideo::TAG_INTERLACE_FLAG)
                                 ? "interlaced"
                                 : "progressive");
    // Below half a degree the format would round to 0, so no line is written. The sign is kept, as
    // in "-90 degrees".
    if (const Json* rotation = Find(description, IFormatCodecVideo::TAG_ROTATION);
        rotation && rotation->is_number() && std::fabs(rotation->get<double>()) >= 0.5) {
        section.Add("Rotation", Format("%.0f degrees", rotation->get<double>()));
    }
    const auto pixelFormat = PixelFormatFFMPEGFromQuilex(
        static_cast<PixFmt>(Integer(description, IFormatCodecVideo::TAG_PIXEL_FORMAT)));
    // Integer gives 0 for a missing field, which the conversion can't tell from a stored 0, so the
    // field's presence is tested as well. The depth shown is that of the first component.
    if (const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(pixelFormat);
        pixels && Find(description, IFormatCodecVideo::TAG_PIXEL_FORMAT)) {
        section.Add("Pixel format", pixels->name);
        section.Add("Bit depth", std::to_string(pixels->comp[0].depth) + " bits");
    }
    if (Boolean(description, IFormatCodecVideo::TAG_COVER_FLAG)) {
        section.Add("Cover picture", "yes");
    }
}

void AddAudioLines(Section& section, const Json& description) {
    section.Add("Codec", CodecLine(description));
    const int64_t rate = Integer(description, IFormatCodecAudio::TAG_SAMPLE_RATE);
    if (rate > 0) {
        // 48000 gives "48 kHz" and 44100 gives "44.1 kHz".
        section.Add("Sample rate", rate % 1000 == 0 ? std::to_string(rate / 1000) + " kHz"
                                                    : Format("%.1f kHz", rate / 1000.0));
    }
    const int64_t channels = Integer(description, IFormatCodecAudio::TAG_CHANNELS);
    if (channels > 0) {
        const auto& layout = Conf::LayoutRecord::Find(static_cast<Conf::ChannelLayout>(
            Integer(description, IFormatCodecAudio::TAG_CHANNEL_LAYOUT)));
        std::string line = std::to_string(channels) + (channels == 1 ? " channel" : " channels");
        // The layout is named only when its channel count agrees with the stream's; otherwise the
        // count stands alone.
        if (layout.channels == channels) {
            line += std::string(" (") + layout.name + ")";
        }
        section.Add("Channels", line);
    }
    // A missing format becomes -1 instead of the 0 that Integer would give, so that it isn't taken
    // for the format numbered 0.
    const auto sampleFormat = SampleFormatFFMPEGFromQuilex(static_cast<Conf::SampleFormats>(
        Find(description, IFormatCodecAudio::TAG_SAMPLE_FORMAT)
            ? Integer(description, IFormatCodecAudio::TAG_SAMPLE_FORMAT)
            : -1));
    if (const char* name = av_get_sample_fmt_name(sampleFormat)) {
        section.Add("Sample format", name);
    }
    // The decoder's float samples say nothing of the source's depth.
    const int64_t bits = Integer(description, IFormatCodecAudio::TAG_BITS_PER_SAMPLE);
    // The packed form of a planar format is compared, so one test covers both the planar and the
    // interleaved float samples.
    if (bits > 0 && av_get_packed_sample_fmt(sampleFormat) != AV_SAMPLE_FMT_FLT &&
        av_get_packed_sample_fmt(sampleFormat) != AV_SAMPLE_FMT_DBL) {
        section.Add("Bit depth", std::to_string(bits) + " bits");
    }
}

void AddSubtitleLines(Section& section, const Json& description) {
    section.Add("Format", String(description, IFormatCodec::TAG_CODEC_ID));
    section.Add("Charset", String(description, IFormatCodecSubtitle::TAG_CHARSET_ENCODING));
}

std::string StreamSection(const Json& stream) {
    const std::string type = String(stream, "type");
    const Json& description = stream.contains("description") ? stream["description"] : Json();
    const std::string index = std::to_string(Integer(stream, "index"));
    // Covers both a missing description and an explicit null; the stream still gets a section, so
    // the reader sees that it exists.
    if (description.is_null()) {
        Section section("Stream " + index);
        section.Add("Type", type + ", not described");
        return section.Text();
    }
    if (type == "video") {
        Section section("Video stream " + index);
        AddVideoLines(section, description);
        AddCommonStreamLines(section, stream, description);
        return section.Text();
    }
    if (type == "audio") {
        Section section("Audio stream " + index);
        AddAudioLines(section, description);
        AddCommonStreamLines(section, stream, description);
        return section.Text();
    }
    // Every type other than video and audio ends here and is listed as a subtitle stream.
    Section section((type == "text_subtitle" ? "Text subtitle stream " : "Subtitle stream ") +
                    index);
    AddSubtitleLines(section, description);
    AddCommonStreamLines(section, stream, description);
    return section.Text();
}

}  // namespace

std::string ClockTime(int64_t microseconds) {
    const bool negative = microseconds < 0;
    // Subtracting in unsigned arithmetic gives the magnitude even for the lowest int64_t, whose
    // plain negation would overflow.
    const uint64_t us =
        negative ? 0 - static_cast<uint64_t>(microseconds) : static_cast<uint64_t>(microseconds);
    // Rounded before the split so that a carry reaches the larger units: 59,999,600 us become
    // 60,000 ms and print as "0:01:00.000".
    const uint64_t ms = (us + 500) / 1000;
    char text[48];
    std::snprintf(text, sizeof(text), "%s%llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string DecimalRate(int64_t numerator, int64_t denominator) {
    if (denominator == 0) {
        return "0";
    }
    std::string text = Format("%.3f", static_cast<double>(numerator) / denominator);
    // Stops at the decimal point, so zeros of the whole part survive: "100.000" becomes "100." and
    // then "100". 30000/1001 goes from "29.970" to "29.97".
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string SummaryText(const Json& info) {
    std::string text = GeneralSection(info);
    // A missing "streams", or one that isn't an array, leaves the general section alone.
    if (const Json* streams = Find(info, "streams"); streams && streams->is_array()) {
        for (const Json& stream : *streams) {
            // The newline in front puts a blank line between sections and none after the last.
            text += "\n" + StreamSection(stream);
        }
    }
    return text;
}

}  // namespace Quilex::Probe
