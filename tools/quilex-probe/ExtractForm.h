#pragma once
// The form an extracted stream is written in, chosen by its codec: the one its users
// expect, which players read. Streams that have a raw form players take (H.264 and HEVC
// in Annex B, AAC in ADTS, AC-3, DTS, MPEG audio and video) are written as it; others go
// into the container made for them through libavformat's own muxer (IVF for VP8, VP9
// and AV1; Ogg for Opus, Vorbis, Speex and Theora; FLAC; SubRip, ASS and WebVTT files;
// WAV for little-endian PCM), and whatever else Matroska carries goes into Matroska.
#include <optional>
#include <string>
#include <vector>

#include "Host/Core/Types.h"

namespace Quilex::Probe {

struct ExtractForm {
    std::string name;                     // as the JSON result names it: "annexb", "ivf", ...
    std::string muxer;                    // libavformat's muxer; empty: the framed payloads
    std::vector<std::string> extensions;  // the names it goes by, the usual one first
};

// The form for a stream of `codecId` (libavcodec's codec name) and `type`; nullopt when
// nothing here writes it so that it plays.
std::optional<ExtractForm> ChooseExtractForm(const std::string& codecId, MediaType type);

// The form a file name's extension names (".mkv": Matroska, ".h264": Annex B ...), in any
// case; nullopt when it names none this tool knows (".bin", no extension).
std::optional<std::string> FormNamedBy(const std::string& path);

}  // namespace Quilex::Probe
