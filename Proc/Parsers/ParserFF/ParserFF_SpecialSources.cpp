// Sources that need special treatment: Apple DRM in MP4, compressed Flash files,
// 360-degree video and cover art. These only detect properties; nothing protected is
// decoded.
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "Host/Core/Exception.h"
#include "Host/FFmpeg/Compat.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

void ParserFF::DetectM4PDRM() const {
    static const std::string MP4_ATOM_DRMI = "drmi";
    static const std::string MP4_ATOM_DRMS = "drms";
    const AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return;
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i] ? ctx->streams[i]->codecpar : nullptr;
        if (!par || par->codec_id != AV_CODEC_ID_AAC) {
            continue;
        }
        // The fourcc in memory order, first character in the lowest byte.
        const char tag[4] = {static_cast<char>(par->codec_tag & 0xFF),
                             static_cast<char>((par->codec_tag >> 8) & 0xFF),
                             static_cast<char>((par->codec_tag >> 16) & 0xFF),
                             static_cast<char>((par->codec_tag >> 24) & 0xFF)};
        if (std::strncmp(tag, MP4_ATOM_DRMI.c_str(), 4) != 0 &&
            std::strncmp(tag, MP4_ATOM_DRMS.c_str(), 4) != 0) {
            continue;
        }
        TrackException("Unsupported format - DRM encrypted M4P", "");
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_DRM_PROTECTED)
                                      << Core::TagFilename(m_path.utf8string()),
                    "Unsupported format - DRM encrypted M4P");
    }
}

std::string ParserFF::ReadSourceSignature(size_t count) const {
    std::string bytes(count, '\0');
    if (!m_path.empty()) {
        std::ifstream file(m_path.utf8string(), std::ios::binary);
        if (!file) {
            Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                          << Core::TagFilename(m_path.utf8string()),
                        "Can't open file: file is absent or you haven't access rights");
        }
        file.read(bytes.data(), static_cast<std::streamsize>(count));
        bytes.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
        return bytes;
    }
    // No path: read the start through the byte input and put its position back, since
    // the demuxer's I/O context expects the input where it left it.
    if (!m_dataInput) {
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE),
                    "Can't open file: file is absent or you haven't access rights");
    }
    const uint64_t position = m_dataInput->GetPosition();
    size_t got = 0;
    if (m_dataInput->SetPosition(0)) {
        while (got < count) {
            const size_t n = m_dataInput->Read(bytes.data() + got, count - got);
            if (n == 0) {
                break;
            }
            got += n;
        }
    }
    m_dataInput->SetPosition(position);
    bytes.resize(got);
    return bytes;
}

bool ParserFF::IsCompressedSWF() const {
    if (!m_container.Is(ContainerKind::ShockwaveFlash)) {
        return false;
    }
    // "CWS" opens a zlib-compressed Flash file, "FWS" an uncompressed one.
    return ReadSourceSignature(3) == "CWS";
}

bool ParserFF::IsSWFEventSound(Index stream) const {
    const AVFormatContext* ctx = m_formatContext.get();
    // Only described streams count: one that appears after probing is never delivered.
    if (!m_container.Is(ContainerKind::ShockwaveFlash) || !ctx || stream >= m_streamCount ||
        stream >= ctx->nb_streams) {
        return false;
    }
    // The demuxer gives the streamed sound (SoundStreamHead) the id -1 and an event sound
    // the character id of its DefineSound tag.
    const AVStream* st = ctx->streams[stream];
    return st && st->codecpar && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->id >= 0;
}

bool ParserFF::HasSWFEventSounds() const {
    for (Index i = 0; i < m_streamCount; ++i) {
        if (IsSWFEventSound(i)) {
            return true;
        }
    }
    return false;
}

bool ParserFF::IsSWFRewoundByReopening() const {
    return m_container.Is(ContainerKind::ShockwaveFlash) &&
           (HasSWFEventSounds() || IsCompressedSWF());
}

void ParserFF::Detect360Metainfo(Index stream, const SP<Conf::IFormatCodecVideo>& video) const {
    const AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || !video || stream >= ctx->nb_streams || !ctx->streams[stream]) {
        return;
    }
    const AVStream* st = ctx->streams[stream];
    for (const AVPacketSideData& side : FF::StreamSideData(*st)) {
        if (side.type != AV_PKT_DATA_SPHERICAL || !side.data ||
            side.size < sizeof(AVSphericalMapping)) {
            continue;
        }
        const auto* mapping = reinterpret_cast<const AVSphericalMapping*>(side.data);
        if (mapping->projection != AV_SPHERICAL_EQUIRECTANGULAR) {
            continue;
        }
        // Angles stay in 16.16 fixed-point degrees: 90 degrees is 90 * 65536.
        Conf::SphericalInfo info;
        info.yaw = mapping->yaw;
        info.pitch = mapping->pitch;
        info.roll = mapping->roll;
        video->SetSphericalInfo(info);
        constexpr float toDegrees = 1.0f / 65536.0f;
        VLOG(31) << "[" << stream
                 << "] 360 video detected! Yaw: " << static_cast<float>(info.yaw) * toDegrees
                 << ", Pitch: " << static_cast<float>(info.pitch) * toDegrees
                 << ", Roll: " << static_cast<float>(info.roll) * toDegrees;
    }
}

bool ParserFF::IsCover(Index stream) const {
    const AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || !ctx->streams || stream >= ctx->nb_streams || !ctx->streams[stream]) {
        return false;
    }
    return (ctx->streams[stream]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

}  // namespace Quilex::Proc
