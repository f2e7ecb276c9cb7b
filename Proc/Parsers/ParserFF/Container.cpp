#include "Proc/Parsers/ParserFF/Container.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

namespace {

// Demuxer names are comma-separated lists ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm"),
// and some families share a stem (flv and live_flv, asf and asf_o, image2 and
// image2pipe): the tests look for the stem anywhere in the name.
bool NameHas(const char* name, const char* stem) {
    return name != nullptr && std::strstr(name, stem) != nullptr;
}

ContainerKind KindOf(const char* name, const char* longName) {
    struct Stem {
        const char* stem;
        ContainerKind kind;
    };
    // No demuxer's name holds two of these stems; the program stream, whose short name
    // "mpeg" every MPEG demuxer shares, is known by its long name.
    static constexpr Stem stems[] = {
        {"mov", ContainerKind::QuickTime},
        {"matroska", ContainerKind::Matroska},
        {"mpegts", ContainerKind::TransportStream},
        {"mpegvideo", ContainerKind::ElementaryVideo},
        {"flv", ContainerKind::FlashVideo},
        {"swf", ContainerKind::ShockwaveFlash},
        {"avi", ContainerKind::AVI},
        {"asf", ContainerKind::ASF},
        {"mp3", ContainerKind::MP3},
        {"aac", ContainerKind::ADTS},
        {"wav", ContainerKind::WAV},
        {"aiff", ContainerKind::AIFF},
        {"wv", ContainerKind::WavPack},
        {"apng", ContainerKind::APNG},
        {"mxf", ContainerKind::MXF},
        {"image2", ContainerKind::ImageSequence},
        {"smi", ContainerKind::SAMI},
    };
    for (const Stem& candidate : stems) {
        if (NameHas(name, candidate.stem)) {
            return candidate.kind;
        }
    }
    if (NameHas(longName, "MPEG-PS")) {
        return ContainerKind::ProgramStream;
    }
    return ContainerKind::Other;
}

bool IsOneOf(const std::string& extension, std::initializer_list<const char*> extensions) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&extension](const char* candidate) { return extension == candidate; });
}

bool HasCodec(const AVFormatContext& ctx, std::initializer_list<AVCodecID> ids) {
    for (unsigned i = 0; i < ctx.nb_streams; ++i) {
        const AVCodecParameters* par = ctx.streams[i] ? ctx.streams[i]->codecpar : nullptr;
        if (par && std::find(ids.begin(), ids.end(), par->codec_id) != ids.end()) {
            return true;
        }
    }
    return false;
}

// Which of the QuickTime family the file is: the extension where it names one, else the
// codecs only one member carries.
std::string QuickTimeFlavour(const std::string& extension, const AVFormatContext& ctx) {
    if (extension == "3g2") {
        return Conf::IFormatFile::FORMAT_3G2;
    }
    if (ctx.nb_streams == 0) {
        if (extension == "3gp") {
            return Conf::IFormatFile::FORMAT_3GP;
        }
        return extension == "mov" ? Conf::IFormatFile::FORMAT_MOV : Conf::IFormatFile::FORMAT_MP4;
    }
    if (HasCodec(ctx, {AV_CODEC_ID_H264}) &&
        HasCodec(ctx, {AV_CODEC_ID_AMR_NB, AV_CODEC_ID_AMR_WB})) {
        return Conf::IFormatFile::FORMAT_3G2;
    }
    if (extension == "3gp") {
        return Conf::IFormatFile::FORMAT_3GP;
    }
    if (HasCodec(ctx, {AV_CODEC_ID_H261, AV_CODEC_ID_H263, AV_CODEC_ID_H263I, AV_CODEC_ID_H263P,
                       AV_CODEC_ID_AMR_NB, AV_CODEC_ID_AMR_WB})) {
        return Conf::IFormatFile::FORMAT_3GP;
    }
    if (extension == "mov") {
        return Conf::IFormatFile::FORMAT_MOV;
    }
    // Audio that only the QuickTime flavour of the container carries.
    if (HasCodec(ctx, {AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
                       AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F64LE,
                       AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32BE,
                       AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S8,
                       AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_WMAPRO})) {
        return Conf::IFormatFile::FORMAT_MOV;
    }
    return Conf::IFormatFile::FORMAT_MP4;
}

}  // namespace

ContainerIdentity IdentifyContainer(const char* shortName, const char* longName,
                                    const std::string& extension) {
    ContainerIdentity identity;
    identity.kind = KindOf(shortName, longName);
    identity.extension = extension;
    identity.pictures = shortName != nullptr && Conf::IsImageContainer(shortName);

    // Any MPEG demuxer over a file named as DVD media: its packets carry the DVD's cells.
    const bool mpeg = NameHas(shortName, "mpeg");
    const bool dvdVideo = mpeg && IsOneOf(extension, {"vob", "dat"});
    const bool dvdRecording = mpeg && extension == "vro";
    identity.chaptersInPackets = dvdVideo || dvdRecording;
    identity.timestampsMadeUp = NameHas(longName, "raw H.264 video") && extension == "dav";
    identity.seeksByBytes =
        identity.chaptersInPackets || identity.timestampsMadeUp || NameHas(shortName, "alias_pix");
    identity.flvTags = shortName != nullptr && std::strcmp(shortName, "flv") == 0;
    using enum ContainerKind;
    // (ASF and WavPack would be looked at by a jump into their blocks, which libavformat
    // resyncs from with error messages about the file, whole files too.)
    constexpr std::array endRulesOfTheirOwn{
        QuickTime,       Matroska,      MP3, ADTS, ShockwaveFlash,
        TransportStream, ProgramStream, AVI, ASF,  WavPack};
    const bool endRuleOfItsOwn = std::find(endRulesOfTheirOwn.begin(), endRulesOfTheirOwn.end(),
                                           identity.kind) != endRulesOfTheirOwn.end();
    identity.durationCheckedAtTheEnd =
        !endRuleOfItsOwn && !identity.pictures && !identity.seeksByBytes;
    identity.durationFromByteRate =
        identity.kind == ContainerKind::ProgramStream && extension == "vob";
    return identity;
}

std::string ReportedFormatName(const ContainerIdentity& identity, const AVFormatContext& ctx) {
    switch (identity.kind) {
        case ContainerKind::ElementaryVideo:
            return Conf::IFormatFile::FORMAT_MPEG1VIDEO;
        case ContainerKind::Matroska:
            return identity.extension == "webm" ? Conf::IFormatFile::FORMAT_WEBM
                                                : Conf::IFormatFile::FORMAT_MATROSKA;
        case ContainerKind::QuickTime:
            return QuickTimeFlavour(identity.extension, ctx);
        case ContainerKind::ADTS:
            return Conf::IFormatFile::FORMAT_AAC;
        case ContainerKind::SAMI:
            return Conf::IFormatFile::FORMAT_SAMI;
        default:
            return ctx.iformat && ctx.iformat->name ? ctx.iformat->name : "";
    }
}

}  // namespace Quilex::Proc
