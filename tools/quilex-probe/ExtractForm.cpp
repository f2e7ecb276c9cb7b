/*
 * Decides which file form a codec is extracted into and which form an output name stands for.
 * ChooseExtractForm tries the fixed codec table, then the WAV list, and last asks libavformat
 * whether Matroska can hold the codec. FormNamedBy goes the other way, from a path's extension to
 * a form name, using the same tables plus a list of other containers. The form names have to agree
 * between the two directions.
 */
#include "ExtractForm.h"
#include "FileExtension.h"

#include <algorithm>
#include <cctype>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {
namespace {

// An empty muxer means that the packets are written through a framer instead of libavformat.
struct CodecForm {
    const char* codec;
    const char* form;
    const char* muxer;
    std::vector<std::string> extensions;
};

// By codec. Elementary forms are written by the tool's own framers.
const std::vector<CodecForm>& CodecForms() {
    // Codecs that share an extension must share a form, because FormNamedBy takes the first row
    // that matches: "ogg" is found in the opus row but holds for vorbis too.
    static const std::vector<CodecForm> forms = {
        {"h264", "annexb", "", {"h264", "264", "avc"}},
        {"hevc", "annexb", "", {"hevc", "h265", "265"}},
        {"aac", "adts", "", {"aac", "adts"}},
        {"ac3", "elementary", "", {"ac3"}},
        {"eac3", "elementary", "", {"eac3", "ec3"}},
        {"dts", "elementary", "", {"dts"}},
        {"truehd", "elementary", "", {"thd"}},
        {"mlp", "elementary", "", {"mlp"}},
        {"mp1", "elementary", "", {"mp1", "mpa"}},
        {"mp2", "elementary", "", {"mp2", "mpa"}},
        {"mp3", "elementary", "", {"mp3", "mpa"}},
        {"mpeg1video", "elementary", "", {"m1v", "mpv"}},
        {"mpeg2video", "elementary", "", {"m2v", "mpv"}},
        {"vp8", "ivf", "ivf", {"ivf"}},
        {"vp9", "ivf", "ivf", {"ivf"}},
        {"av1", "ivf", "ivf", {"ivf"}},
        {"opus", "ogg", "ogg", {"opus", "ogg", "oga"}},
        {"vorbis", "ogg", "ogg", {"ogg", "oga"}},
        {"speex", "ogg", "ogg", {"spx", "ogg", "oga"}},
        {"theora", "ogg", "ogg", {"ogv", "ogg"}},
        {"flac", "flac", "flac", {"flac"}},
        {"subrip", "srt", "srt", {"srt"}},
        {"ass", "ass", "ass", {"ass", "ssa"}},
        {"ssa", "ass", "ass", {"ass", "ssa"}},
        {"webvtt", "webvtt", "webvtt", {"vtt"}},
    };
    return forms;
}

// PCM that a WAV file holds as it is; other PCM (big-endian, planar) goes to Matroska.
const char* const WAV_CODECS[] = {"pcm_u8",    "pcm_s16le", "pcm_s24le", "pcm_s32le",
                                  "pcm_f32le", "pcm_f64le", "pcm_alaw",  "pcm_mulaw"};

// Extensions of containers no stream is extracted into: named only to refuse them.
struct NamedContainer {
    const char* extension;
    const char* form;
};
constexpr NamedContainer OTHER_CONTAINERS[] = {
    {"mp4", "mp4"},     {"m4a", "mp4"},     {"m4v", "mp4"},    {"mov", "mp4"}, {"ts", "mpegts"},
    {"m2ts", "mpegts"}, {"mts", "mpegts"},  {"avi", "avi"},    {"flv", "flv"}, {"webm", "webm"},
    {"mpg", "mpegps"},  {"mpeg", "mpegps"}, {"vob", "mpegps"}, {"wma", "asf"}, {"wmv", "asf"},
};

const std::vector<std::string> MATROSKA_EXTENSIONS = {"mkv", "mka", "mks"};

}  // namespace

std::optional<ExtractForm> ChooseExtractForm(const std::string& codecId, MediaType type) {
    for (const CodecForm& form : CodecForms()) {
        if (codecId == form.codec) {
            return ExtractForm{form.form, form.muxer, form.extensions};
        }
    }
    for (const char* pcm : WAV_CODECS) {
        if (codecId == pcm) {
            return ExtractForm{"wav", "wav", {"wav"}};
        }
    }
    // Gives null for a name FFmpeg does not know, which ends in nullopt below.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codecId.c_str());
    const AVOutputFormat* matroska = av_guess_format("matroska", nullptr, nullptr);
    // avformat_query_codec returns 1 for yes, 0 for no and a negative value when it can't tell;
    // only a clear yes is accepted.
    if (descriptor == nullptr || matroska == nullptr ||
        avformat_query_codec(matroska, descriptor->id, FF_COMPLIANCE_NORMAL) != 1) {
        return std::nullopt;
    }
    // The usual extension by what the file holds.
    std::vector<std::string> extensions = MATROSKA_EXTENSIONS;
    if (type == MEDIA_TYPE_AUDIO) {
        // Puts the fitting extension first: mka, mkv, mks for audio, and mks, mka, mkv for
        // subtitles below. Other types keep mkv in front.
        std::swap(extensions[0], extensions[1]);
    } else if (type == MEDIA_TYPE_SUBTITLE) {
        std::swap(extensions[0], extensions[2]);
    }
    return ExtractForm{"matroska", "matroska", extensions};
}

// Returns nullopt for a missing or unknown extension, which CheckOutputName lets through.
std::optional<std::string> FormNamedBy(const std::string& path) {
    const std::string extension = LowerCaseExtension(path);
    if (extension.empty()) {
        return std::nullopt;
    }
    if (std::find(MATROSKA_EXTENSIONS.begin(), MATROSKA_EXTENSIONS.end(), extension) !=
        MATROSKA_EXTENSIONS.end()) {
        return "matroska";
    }
    if (extension == "wav") {
        return "wav";
    }
    for (const NamedContainer& other : OTHER_CONTAINERS) {
        if (extension == other.extension) {
            // These names match no form that ChooseExtractForm returns.
            return other.form;
        }
    }
    for (const CodecForm& form : CodecForms()) {
        if (std::find(form.extensions.begin(), form.extensions.end(), extension) !=
            form.extensions.end()) {
            return form.form;
        }
    }
    return std::nullopt;
}

}  // namespace Quilex::Probe
