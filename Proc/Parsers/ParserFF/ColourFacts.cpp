/*
 * Gathers a video stream's colour facts from two places: codec parameters, written as FFmpeg's own
 * enum numbers, and side data blocks, unpacked into small subtrees. DescribeColourFacts handles
 * the first itself and passes the same property tree to one helper per block. A helper that finds
 * no block, or one too short, leaves the tree untouched.
 */
#include "Proc/Parsers/ParserFF/ColourFacts.h"

#include "Host/FFmpeg/Compat.h"

namespace Quilex::Proc {

namespace {

using Conf::IFormatCodecVideo;

// The caller passes the unspecified value because it differs between the enums: it is 2 for
// primaries, transfer and matrix, but 0 for chroma location.
void SetIfSpecified(Core::Property& properties, const std::string& key, int value,
                    int unspecified) {
    if (value != unspecified) {
        properties.SetChildT(key, static_cast<int64_t>(value));
    }
}

// A rational of the side data as a number; absent (false) when its denominator is 0.
bool AddRational(Core::Property& node, const char* name, AVRational value) {
    if (value.den == 0) {
        return false;
    }
    // Stored as a double, so a red x of 34000/50000 becomes 0.68. A numerator of 0 is a real value
    // and is kept.
    node.AppendChild(Core::Property(name, av_q2d(value)));
    return true;
}

void DescribeMasteringDisplay(const AVStream& stream, Core::Property& properties) {
    const AVPacketSideData* side =
        FF::FindStreamSideData(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
    // The cast below reads the whole structure, so a shorter block must be turned away first.
    if (side == nullptr || side->data == nullptr ||
        side->size < sizeof(AVMasteringDisplayMetadata)) {
        return;
    }
    const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
    Core::Property node(IFormatCodecVideo::TAG_MASTERING_DISPLAY);
    // Primaries and luminance have separate flags, and the white point shares the flag of the
    // primaries. A block with luminance alone yields just the two luminance entries.
    if (display->has_primaries) {
        // display_primaries is ordered red, green, blue; each {x, y}.
        const char* names[3][2] = {
            {"red_x", "red_y"}, {"green_x", "green_y"}, {"blue_x", "blue_y"}};
        for (int c = 0; c < 3; ++c) {
            AddRational(node, names[c][0], display->display_primaries[c][0]);
            AddRational(node, names[c][1], display->display_primaries[c][1]);
        }
        AddRational(node, "white_x", display->white_point[0]);
        AddRational(node, "white_y", display->white_point[1]);
    }
    if (display->has_luminance) {
        AddRational(node, "min_luminance", display->min_luminance);
        AddRational(node, "max_luminance", display->max_luminance);
    }
    // The node stays empty when neither flag is set or every denominator is 0; no subtree is
    // written then.
    if (!node.GetChildren().empty()) {
        properties.SetChild(IFormatCodecVideo::TAG_MASTERING_DISPLAY, node);
    }
}

void DescribeContentLight(const AVStream& stream, Core::Property& properties) {
    const AVPacketSideData* side = FF::FindStreamSideData(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
    if (side == nullptr || side->data == nullptr || side->size < sizeof(AVContentLightMetadata)) {
        return;
    }
    const auto* light = reinterpret_cast<const AVContentLightMetadata*>(side->data);
    Core::Property node(IFormatCodecVideo::TAG_CONTENT_LIGHT);
    // This structure has no presence flags, so both numbers are written as they stand, zeros
    // included.
    node.AppendChild(Core::Property("max_cll", static_cast<int64_t>(light->MaxCLL)));
    node.AppendChild(Core::Property("max_fall", static_cast<int64_t>(light->MaxFALL)));
    properties.SetChild(IFormatCodecVideo::TAG_CONTENT_LIGHT, node);
}

}  // namespace

void DescribeColourFacts(const AVStream& stream, Conf::IFormatCodecVideo& video) {
    const AVCodecParameters* par = stream.codecpar;
    // Without codec parameters the side data is not looked at either.
    if (par == nullptr) {
        return;
    }
    Core::Property& properties = video.Properties();
    SetIfSpecified(properties, IFormatCodecVideo::TAG_COLOR_PRIMARIES, par->color_primaries,
                   AVCOL_PRI_UNSPECIFIED);
    SetIfSpecified(properties, IFormatCodecVideo::TAG_COLOR_TRANSFER, par->color_trc,
                   AVCOL_TRC_UNSPECIFIED);
    SetIfSpecified(properties, IFormatCodecVideo::TAG_COLOR_SPACE, par->color_space,
                   AVCOL_SPC_UNSPECIFIED);
    SetIfSpecified(properties, IFormatCodecVideo::TAG_CHROMA_LOCATION, par->chroma_location,
                   AVCHROMA_LOC_UNSPECIFIED);
    SetIfSpecified(properties, IFormatCodecVideo::TAG_FIELD_ORDER, par->field_order,
                   AV_FIELD_UNKNOWN);
    DescribeMasteringDisplay(stream, properties);
    DescribeContentLight(stream, properties);
}

}  // namespace Quilex::Proc
