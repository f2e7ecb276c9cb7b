// Time conversion, codec names, error texts and case-insensitive search.
#include <cctype>

#include "Host/FFHelpers/FFHelpers.h"

namespace Quilex {
namespace {

bool ValidTimeBase(AVRational tb) { return tb.num > 0 && tb.den > 0; }

}  // namespace

avTime stream_to_global(int64_t ts, AVRational timeBase) {
    if (ts == AV_NOPTS_VALUE || !ValidTimeBase(timeBase)) {
        return AV_NOPTS_VALUE;
    }
    return av_rescale_q(ts, timeBase, AV_TIME_BASE_Q);
}

int64_t global_to_stream(avTime ts, AVRational timeBase) {
    if (ts == AV_NOPTS_VALUE || !ValidTimeBase(timeBase)) {
        return AV_NOPTS_VALUE;
    }
    return av_rescale_q(ts, AV_TIME_BASE_Q, timeBase);
}

bool IsTextSubtitle(AVCodecID id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    if (!descriptor || descriptor->type != AVMEDIA_TYPE_SUBTITLE) {
        return false;
    }
    // Teletext is flagged both ways; its pages reach the pipeline as pictures.
    return (descriptor->props & AV_CODEC_PROP_TEXT_SUB) &&
           !(descriptor->props & AV_CODEC_PROP_BITMAP_SUB);
}

const char* stristr(const char* haystack, const char* needle) {
    if (!haystack || !needle) {
        return nullptr;
    }
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (const char* start = haystack;; ++start) {
        const char* h = start;
        const char* n = needle;
        while (*n && *h && lower(*h) == lower(*n)) {
            ++h;
            ++n;
        }
        if (!*n) {
            return start;
        }
        if (!*start) {
            return nullptr;
        }
    }
}

std::string GetErrorDescriptionFFMPEG(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE * 2] = {};
    // av_strerror writes a generic "Error number N occurred" when it has no text.
    av_strerror(code, text, sizeof text);
    return text;
}

std::string CodecIDToTextID(AVCodecID id) { return avcodec_get_name(id); }

}  // namespace Quilex
