// The container formats and file extensions the host hands to its parsers.
//
// Extensions are those of the containers this FFmpeg build demuxes that people keep
// media in. Deliberately absent:
//  - playlists and manifests (m3u8, mpd, ffconcat, sdp): opening one makes libavformat
//    fetch whatever files or URLs it names, which an untrusted source must not decide;
//  - names whose usual content is not media (txt, js, rgb, yuv): raw video needs its
//    size told out of band, and a text file would otherwise be "demuxed" as teletype art.
// "ps" is listed: MPEG program streams are written under it, and a PostScript file is
// recognised by no demuxer, so it is refused from its bytes.
#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Conf {
namespace {

// One line per family of containers reads better than one per name.
// clang-format off
const std::vector<std::string> VIDEO_EXTENSIONS{
    // MPEG-4 / QuickTime family
    "mp4", "m4v", "mov", "qt", "3gp", "3gpp", "3g2", "3gp2", "mj2", "psp", "f4v", "ismv",
    "m4s", "cmfv",  // DASH and CMAF segments
    // Matroska
    "mkv", "mk3d", "webm",
    // AVI, ASF, Flash video
    "avi", "divx", "amv", "asf", "wmv", "dvr-ms", "wtv", "flv",
    // MPEG program and transport streams (DVD, VCD, camcorders, broadcast)
    "mpg", "mpeg", "mpe", "m2p", "ps", "vob", "vro", "evo", "dat", "mod", "tod",
    "ts", "mts", "m2ts", "m2t", "tp", "trp",
    // elementary video streams
    "m1v", "m2v", "mpv", "h264", "264", "avc", "h265", "265", "hevc", "vc1", "ivf", "obu",
    "mjpg", "mjpeg", "y4m",
    // other containers
    "ogv", "ogm", "rm", "rmvb", "dv", "dif", "mxf", "gxf", "nut", "nsv", "nuv",
    "bik", "smk", "flc", "fli",
};

const std::vector<std::string> AUDIO_EXTENSIONS{
    "aac", "adts", "ac3", "eac3", "ec3", "dts", "dtshd", "thd", "mlp",
    "mp1", "mp2", "mp3", "mpa", "m2a",
    "m4a", "m4b", "m4p", "m4r", "mka", "weba", "isma", "cmfa",
    "loas", "latm",  // AAC in LATM framing
    "wav", "w64", "rf64", "aif", "aiff", "aifc", "au", "snd", "caf",
    "flac", "ape", "wv", "tta", "tak", "shn", "mpc",
    "ogg", "oga", "opus", "spx",
    "wma", "xwma", "ra", "amr", "awb", "gsm", "qcp", "voc", "vqf", "oma", "aa3",
    "dsf", "dff",
    "s3m", "xm", "it",  // tracker modules; ".mod" is listed with video (camcorder MPEG-PS)
    // The other module-music names come from the module demuxer itself (ModuleExtensions).
};

const std::vector<std::string> SUBTITLE_EXTENSIONS{
    "srt", "ass", "ssa", "vtt", "smi", "sami", "sub", "idx", "sup", "mks",
    "lrc", "aqt", "pjs", "rt", "stl", "jss", "mpl2", "scc", "mcc",
};

const std::vector<std::string> IMAGE_EXTENSIONS{
    "jpg", "jpeg", "jpe", "jfif", "png", "apng", "gif", "bmp", "ico", "tif", "tiff",
    "webp", "avif", "jp2", "j2k", "jpc", "jls", "jxl", "tga", "psd", "dds", "dpx", "exr",
    "fits", "pam", "pbm", "pgm", "ppm", "pfm", "phm", "pcx", "qoi", "sgi", "sun", "ras",
    "pix", "xbm", "xpm", "xwd", "svg", "pct", "pict", "vbn",
};

// Sources that are not plainly audio, video, subtitles or pictures: Flash animations,
// CCTV recorder dumps, TiVo recordings and CD+G karaoke graphics.
const std::vector<std::string> OTHER_EXTENSIONS{"swf", "dav", "ty", "ty+", "cdg"};
// clang-format on

// libavformat demuxers that read one still picture per file (or a numbered sequence of
// them). Animated formats (gif, apng) have demuxers of their own and count as clips.
constexpr std::array<std::string_view, 5> IMAGE_DEMUXERS{
    "image2", "image2pipe", "alias_pix", "brender_pix", "ico",
};

// The extensions libavformat's module-music demuxer declares, read from the demuxer this
// build has (the set grows with libopenmpt), without those another group already holds
// (".mod" camcorder video, ".ppm" pictures). Empty when libavformat has no such demuxer:
// it could not play the files.
std::vector<std::string> ModuleExtensions(const std::vector<std::string>& listed) {
    const AVInputFormat* demuxer = av_find_input_format("libopenmpt");
    if (!demuxer || !demuxer->extensions) {
        return {};
    }
    std::vector<std::string> modules;
    std::istringstream names(demuxer->extensions);
    for (std::string name; std::getline(names, name, ',');) {
        const auto listedIn = [&name](const std::vector<std::string>& group) {
            return std::find(group.begin(), group.end(), name) != group.end();
        };
        if (!name.empty() && !listedIn(listed) && !listedIn(VIDEO_EXTENSIONS) &&
            !listedIn(SUBTITLE_EXTENSIONS) && !listedIn(IMAGE_EXTENSIONS) &&
            !listedIn(OTHER_EXTENSIONS) && !listedIn(modules)) {
            modules.push_back(name);
        }
    }
    return modules;
}

// The audio names: the fixed list, then the module-music names, computed once.
const std::vector<std::string>& AudioExtensions() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> names = AUDIO_EXTENSIONS;
        const std::vector<std::string> modules = ModuleExtensions(names);
        names.insert(names.end(), modules.begin(), modules.end());
        return names;
    }();
    return all;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<std::string> GetFormatList() {
    // clang-format off
    return {
        IFormatFile::FORMAT_MP4, IFormatFile::FORMAT_MOV, IFormatFile::FORMAT_3GP,
        IFormatFile::FORMAT_3G2, IFormatFile::FORMAT_MATROSKA, IFormatFile::FORMAT_WEBM,
        IFormatFile::FORMAT_AAC, IFormatFile::FORMAT_SAMI, IFormatFile::FORMAT_MPEG1VIDEO,
        // Demuxer names that are reported unchanged.
        "avi", "asf", "flv", "mpeg", "mpegts", "ogg", "mp3", "wav", "flac", "ac3", "eac3",
        "dts", "aiff", "amr", "ape", "caf", "wv", "dv", "mxf", "nut", "rm", "swf", "h264",
        "hevc", "m4v", "ivf", "yuv4mpegpipe", "srt", "ass", "webvtt", "microdvd",
        "subviewer", "image2", "gif", "apng",
    };
    // clang-format on
}

std::vector<std::string> GetSupportedFormatExtensions(const std::string& group) {
    if (group == IFormatFile::GROUP_ALL_VIDEO) {
        return VIDEO_EXTENSIONS;
    }
    if (group == IFormatFile::GROUP_ALL_AUDIO) {
        return AudioExtensions();
    }
    if (group == IFormatFile::GROUP_ALL_SUBTITLES) {
        return SUBTITLE_EXTENSIONS;
    }
    if (group == IFormatFile::GROUP_FF_IMAGES) {
        return IMAGE_EXTENSIONS;
    }
    if (group == IFormatFile::GROUP_OTHER) {
        return OTHER_EXTENSIONS;
    }
    return {};
}

bool IsImageContainer(const std::string& formatName) {
    // Every "<codec>_pipe" demuxer (jpeg_pipe, png_pipe, ...) reads single pictures.
    if (EndsWith(formatName, "_pipe")) {
        return true;
    }
    return std::find(IMAGE_DEMUXERS.begin(), IMAGE_DEMUXERS.end(), formatName) !=
           IMAGE_DEMUXERS.end();
}

}  // namespace Quilex::Conf
