#pragma once
// The arithmetic that gives streams without a declared bitrate a share of the file's.
//
// Many containers (MPEG-PS, raw streams, Matroska without statistics tags) give a
// stream no bitrate, and MPEG-1 video may only say "variable". Encoders and bitrate
// displays downstream still need a figure: each such stream gets a share of what the
// file's size and duration leave over once the declared bitrates are taken off.
//
//   10,000,000 bytes in 80 s is a file rate of 1,000,000 bit/s; with audio declared at
//   128,000 the one video stream without a rate gets 872,000.
#include <cstdint>
#include <vector>

#include "Host/Core/Types.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// The bitrate MPEG-1 video declares when the rate is variable: the 18-bit all-ones
// bit_rate field times 400.
constexpr int64_t MPEG1_VBR_BITRATE = 104857200;
// Assigned when the file rate is unknown, and the audio share when there is plenty.
constexpr int64_t DEFAULT_AUDIO_BITRATE = 256000;
constexpr int64_t DEFAULT_VIDEO_BITRATE = 4000000;
// No audio or video codec carries a stream below this many bits per second; a lower
// declared rate was derived from a wrong duration and counts as missing.
constexpr int64_t MIN_PLAUSIBLE_STREAM_BITRATE = 100;

// The file's rate in bits per second from its size in bytes and its duration in
// microseconds: 0 without a positive duration, else within [1024, 2147483647].
int64_t EstimateFileBitrate(uint64_t size, avTime duration);

struct StreamBitrate {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    // In: the container's bitrate. Out: the share for an assigned stream, 0 for an
    // MPEG-1 "variable" marker or an implausibly low audio or video rate that got no
    // share, else unchanged.
    int64_t bitRate = 0;
    // Out: a share (or a default) was written to bitRate.
    bool assigned = false;
};

// Shares `fileBitrate` among the video and audio streams of `streams` (in stream
// order) that lack a positive bitrate (or declare one below
// MIN_PLAUSIBLE_STREAM_BITRATE, or the MPEG-1 "variable" marker); other media types are neither
// counted nor given a share. Returns false when no stream lacked a bitrate.
bool ShareFileBitrate(int64_t fileBitrate, std::vector<StreamBitrate>& streams);

}  // namespace Quilex::Proc
