#pragma once
// JSON forms of the library's values, as every command prints them.
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "Host/Conf/Format.h"
#include "Host/Core/Property.h"
#include "Host/Core/Types.h"

namespace Quilex::Probe {

// Keys keep the order in which they were added, so output reads like the tree it shows.
using Json = nlohmann::ordered_json;

// A property node: a node with children is an object keyed by child name (its own value,
// if any, under "value"); a leaf is its value; a rational is the string "num/den"; a
// node with neither value nor children is null.
Json PropertyToJson(const Core::Property& property);
// A whole description: its tree as an object (even when empty); null for a missing or
// undefined description. In a stream description, numbers that stand for names have the
// name beside them ("pixel_format": 30, "pixel_format_name": "yuv420p10le"; "fourcc":
// 828601953, "fourcc_text": "avc1"), and the hints for a host that re-encodes the stream
// (lossless, bitrate_mode, codec_options_encode, ...), which are no facts of the file, are
// gathered under "host_hints".
Json DescriptionToJson(const SP<const Conf::IFormat>& description);
// A time in microseconds; null when it is AV_NOPTS_VALUE (absent).
Json TimeToJson(avTime time);
// "video", "audio", "subtitle", "text_subtitle" or "unknown".
std::string MediaTypeName(MediaType type);

// One JSON document on one line. Text that is not valid UTF-8 (metadata in a legacy
// charset, say) is written with replacement characters instead of failing.
void WriteJsonLine(std::ostream& out, const Json& json);

}  // namespace Quilex::Probe
