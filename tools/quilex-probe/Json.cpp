#include "Json.h"

#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "Host/Conf/Enums.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {
namespace {

using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecVideo;

std::string OrEmpty(const char* name) { return name ? name : ""; }

// Keys of a stream description that are hints for a host re-encoding the stream, not
// facts about the file.
const std::vector<std::string> HOST_HINT_KEYS = {
    IFormatCodec::TAG_LOSSLESS,
    IFormatCodec::TAG_BITRATE_MODE,
    IFormatCodec::TAG_CODEC_OPTIONS_ENCODE,
    IFormatCodec::TAG_CODEC_OPTIONS_ANALYZE,
    IFormatCodec::TAG_PRESET,
    IFormatCodec::TAG_QUALITY,
    IFormatCodec::TAG_THREAD_NUMBER,
    IFormatCodec::TAG_MULTIPASS_ENCODING,
};

// A name for the number under a key; "" when there is none.
using Namer = std::function<std::string(int64_t)>;

std::string FourccText(int64_t tag) {
    if (tag == 0) {
        return {};
    }
    char text[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(text, static_cast<uint32_t>(tag));
    return text;
}

std::string FieldOrderName(int64_t order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE:
            return "progressive";
        case AV_FIELD_TT:
            return "tt";
        case AV_FIELD_BB:
            return "bb";
        case AV_FIELD_TB:
            return "tb";
        case AV_FIELD_BT:
            return "bt";
        default:
            return {};
    }
}

// The names ffprobe users know for the numbers of a description, by key.
const std::vector<std::pair<std::string, Namer>>& Namers() {
    static const std::vector<std::pair<std::string, Namer>> namers = {
        {IFormatCodec::TAG_FOURCC, FourccText},
        {IFormatCodecVideo::TAG_PIXEL_FORMAT,
         [](int64_t v) {
             return OrEmpty(
                 av_get_pix_fmt_name(PixelFormatFFMPEGFromQuilex(static_cast<PixFmt>(v))));
         }},
        {IFormatCodecAudio::TAG_SAMPLE_FORMAT,
         [](int64_t v) {
             return OrEmpty(av_get_sample_fmt_name(
                 SampleFormatFFMPEGFromQuilex(static_cast<Conf::SampleFormats>(v))));
         }},
        {IFormatCodecAudio::TAG_CHANNEL_LAYOUT,
         [](int64_t v) {
             const auto& record = Conf::LayoutRecord::Find(static_cast<Conf::ChannelLayout>(v));
             return record.channels > 0 ? OrEmpty(record.name) : std::string();
         }},
        {IFormatCodecVideo::TAG_COLOR_RANGE,
         [](int64_t v) {
             return v == AVCOL_RANGE_UNSPECIFIED
                        ? std::string()
                        : OrEmpty(av_color_range_name(static_cast<AVColorRange>(v)));
         }},
        {IFormatCodecVideo::TAG_COLOR_PRIMARIES,
         [](int64_t v) {
             return OrEmpty(av_color_primaries_name(static_cast<AVColorPrimaries>(v)));
         }},
        {IFormatCodecVideo::TAG_COLOR_TRANSFER,
         [](int64_t v) {
             return OrEmpty(av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(v)));
         }},
        {IFormatCodecVideo::TAG_COLOR_SPACE,
         [](int64_t v) { return OrEmpty(av_color_space_name(static_cast<AVColorSpace>(v))); }},
        {IFormatCodecVideo::TAG_CHROMA_LOCATION,
         [](int64_t v) {
             return OrEmpty(av_chroma_location_name(static_cast<AVChromaLocation>(v)));
         }},
        {IFormatCodecVideo::TAG_FIELD_ORDER, FieldOrderName},
    };
    return namers;
}

const Namer* NamerOf(const std::string& key) {
    for (const auto& [name, namer] : Namers()) {
        if (name == key) {
            return &namer;
        }
    }
    return nullptr;
}

// `object` with "<key>_name" (fourcc: "fourcc_text") after each number that has a name.
Json WithNamesBeside(const Json& object) {
    Json named = Json::object();
    auto& members = named.get_ref<Json::object_t&>();
    for (const auto& [key, value] : object.items()) {
        members.emplace_back(key, value);
        const Namer* namer = NamerOf(key);
        if (namer == nullptr || !value.is_number_integer()) {
            continue;
        }
        if (std::string name = (*namer)(value.get<int64_t>()); !name.empty()) {
            members.emplace_back(key == IFormatCodec::TAG_FOURCC ? "fourcc_text" : key + "_name",
                                 std::move(name));
        }
    }
    return named;
}

// A codec description as the tool prints it: the names beside the numbers, the hints
// for a host that re-encodes gathered under "host_hints" at the end.
Json CodecDescriptionJson(const Json& object) {
    Json described = WithNamesBeside(object);
    Json hints = Json::object();
    for (const std::string& key : HOST_HINT_KEYS) {
        if (const auto hint = described.find(key); hint != described.end()) {
            hints[key] = *hint;
            described.erase(hint);
        }
    }
    described["host_hints"] = std::move(hints);
    return described;
}

Json ValueToJson(const Core::Property::Value& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, Core::Property::Rational>) {
                return std::to_string(v.numerator()) + "/" + std::to_string(v.denominator());
            } else {
                return v;
            }
        },
        value);
}

// The children of `node` (and its value under "value") as an object. Children have
// distinct names, so each is appended without the key search of operator[], which is
// linear in an ordered object and would make a node of many tags quadratic; only a
// child named "value" beside the node's own value replaces it.
Json NodeToObject(const Core::Property& node) {
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(node.GetChildren().size() + 1);
    if (node.HasValue()) {
        object["value"] = ValueToJson(node.GetValue());
    }
    for (const Core::Property& child : node.GetChildren()) {
        if (node.HasValue() && child.GetName() == "value") {
            object["value"] = PropertyToJson(child);
        } else {
            members.emplace_back(child.GetName(), PropertyToJson(child));
        }
    }
    return object;
}

}  // namespace

Json PropertyToJson(const Core::Property& property) {
    if (property.GetChildren().empty()) {
        return ValueToJson(property.GetValue());
    }
    return NodeToObject(property);
}

Json DescriptionToJson(const SP<const Conf::IFormat>& description) {
    if (!description) {
        return nullptr;
    }
    const auto* codec = dynamic_cast<const Conf::IFormatCodec*>(description.get());
    if (codec && codec->IsUndefined()) {
        return nullptr;
    }
    Json object = NodeToObject(description->Properties());
    return codec ? CodecDescriptionJson(object) : object;
}

Json TimeToJson(avTime time) {
    if (time == AV_NOPTS_VALUE) {
        return nullptr;
    }
    return time;
}

std::string MediaTypeName(MediaType type) {
    switch (type) {
        case MEDIA_TYPE_VIDEO:
            return "video";
        case MEDIA_TYPE_AUDIO:
            return "audio";
        case MEDIA_TYPE_SUBTITLE:
            return "subtitle";
        case MEDIA_TYPE_TEXT_SUBTITLE:
            return "text_subtitle";
        case MEDIA_TYPE_UNKNOWN:
            break;
    }
    return "unknown";
}

void WriteJsonLine(std::ostream& out, const Json& json) {
    out << json.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace Quilex::Probe
