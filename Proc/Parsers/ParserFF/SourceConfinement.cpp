#include "Proc/Parsers/ParserFF/SourceConfinement.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <cstring>
#include <iterator>

#include "Host/Core/Exception.h"

namespace Quilex::Proc {

namespace {

struct OpeningDemuxer {
    const char* name;
    const char* opens;
};

// The demuxers of libavformat 59 that open resources other than their source, with what
// they open. image2 and mov are not here: they are kept to the source by their options.
constexpr OpeningDemuxer OPENING_DEMUXERS[] = {
    {"hls", "an HLS playlist opens the media it lists"},
    {"dash", "a DASH manifest opens the media it lists"},
    {"concat", "a concat list opens the files it names"},
    {"imf", "an IMF composition opens the asset files it names"},
    {"vobsub", "a VobSub index opens a .sub file of the same name"},
    {"mlv", "a Magic Lantern recording opens its numbered companion files"},
    {"sdp", "an SDP description opens the network streams it describes"},
    {"rtsp", "an RTSP source opens network streams"},
    {"rtp", "an RTP source opens network streams"},
    {"sap", "a SAP source opens network streams"},
    // Not registered by this library (they come with libavdevice or optional builds),
    // refused should they ever be: a filter graph or a script can open any file.
    {"lavfi", "a filter graph opens the files it names"},
    {"avisynth", "a script opens the files it names"},
    {"vapoursynth", "a script opens the files it names"},
};

// Every stream a demuxer asks for: the source itself is already open.
int RefuseOtherStreams(AVFormatContext* ctx, AVIOContext** /*pb*/, const char* url, int /*flags*/,
                       AVDictionary** /*options*/) {
    av_log(ctx, AV_LOG_ERROR, "Refused to open '%s': a source is read on its own\n",
           url ? url : "");
    return AVERROR(EPERM);
}

}  // namespace

std::string OtherResourcesOpenedBy(const AVInputFormat& format, const ioPath& path) {
    if (!format.name) {
        return {};
    }
    const auto* found = std::find_if(std::begin(OPENING_DEMUXERS), std::end(OPENING_DEMUXERS),
                                     [&format](const OpeningDemuxer& demuxer) {
                                         return !std::strcmp(format.name, demuxer.name);
                                     });
    if (found == std::end(OPENING_DEMUXERS)) {
        return {};
    }
    if (!std::strcmp(found->name, "vobsub") && !path.empty() &&
        boost::algorithm::iequals(path.extension(), ".idx")) {
        return {};
    }
    return found->opens;
}

std::string OtherResourcesOpenedByContent(std::string_view head) {
    // The signature and the tags that libavformat's HLS demuxer itself looks for.
    constexpr std::string_view tags[] = {
        "#EXT-X-STREAM-INF:", "#EXT-X-TARGETDURATION:", "#EXT-X-MEDIA-SEQUENCE:"};
    if (!head.starts_with("#EXTM3U") ||
        std::none_of(std::begin(tags), std::end(tags),
                     [head](std::string_view tag) { return head.find(tag) != head.npos; })) {
        return {};
    }
    return OPENING_DEMUXERS[0].opens;
}

void AddConfinementOptions(AVDictionary** options) {
    // One file, never a numbered sequence ("img%03d.png") or a glob ("*.png").
    av_dict_set(options, "pattern_type", "none", 0);
    // Tracks stored in other files stay unread.
    av_dict_set(options, "enable_drefs", "0", 0);
}

void ConfineContext(AVFormatContext* ctx, const char* protocols) {
    ctx->io_open = RefuseOtherStreams;
    ctx->protocol_whitelist = av_strdup(protocols);
    if (!ctx->protocol_whitelist) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(std::strlen(protocols) + 1),
                    "Can't allocate protocol whitelist");
    }
}

}  // namespace Quilex::Proc
