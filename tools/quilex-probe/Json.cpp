#include "Json.h"

#include <variant>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {
namespace {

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
    if (const auto* codec = dynamic_cast<const Conf::IFormatCodec*>(description.get());
        codec && codec->IsUndefined()) {
        return nullptr;
    }
    return NodeToObject(description->Properties());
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
