#include "Proc/Parsers/ParserFF/BitrateSharing.h"

#include <glog/logging.h>

#include <algorithm>
#include <limits>

namespace Quilex::Proc {

namespace {

constexpr int64_t MAX_FILE_BITRATE = std::numeric_limits<int32_t>::max();
constexpr int64_t MIN_FILE_BITRATE = 1024;

bool IsShared(AVMediaType type) { return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO; }

void Assign(StreamBitrate& stream, int64_t bitRate) {
    stream.bitRate = bitRate;
    stream.assigned = true;
}

}  // namespace

int64_t EstimateFileBitrate(uint64_t size, avTime duration) {
    if (duration <= 0) {
        return 0;
    }
    const int64_t clampedSize =
        static_cast<int64_t>(std::min<uint64_t>(size, std::numeric_limits<int64_t>::max()));
    // Bytes per second first, then bits: saturate before the multiplication so that a
    // huge size over a tiny duration cannot overflow (av_rescale itself answers
    // INT64_MIN when its result does not fit).
    const int64_t bytesPerSecond = av_rescale(clampedSize, 1000000, duration);
    const int64_t bits = bytesPerSecond < 0 || bytesPerSecond > MAX_FILE_BITRATE / 8
                             ? MAX_FILE_BITRATE
                             : bytesPerSecond * 8;
    return std::max(bits, MIN_FILE_BITRATE);
}

bool ShareFileBitrate(int64_t fileBitrate, std::vector<StreamBitrate>& streams) {
    int64_t left = fileBitrate;
    int64_t video = 0;
    int64_t audio = 0;
    for (StreamBitrate& stream : streams) {
        const bool variableMarker =
            stream.codec == AV_CODEC_ID_MPEG1VIDEO && stream.bitRate == MPEG1_VBR_BITRATE;
        const bool implausible = IsShared(stream.type) && stream.bitRate > 0 &&
                                 stream.bitRate < MIN_PLAUSIBLE_STREAM_BITRATE;
        if (variableMarker || implausible) {
            stream.bitRate = 0;  // says nothing about the amount
        } else if (stream.bitRate > 0) {
            left -= stream.bitRate;
            continue;
        }
        if (stream.type == AVMEDIA_TYPE_VIDEO) {
            ++video;
        } else if (stream.type == AVMEDIA_TYPE_AUDIO) {
            ++audio;
        }
    }
    const int64_t lacking = video + audio;
    if (lacking == 0) {
        return false;
    }
    VLOG(31) << "Some streams have wrong bitrate. Trying to recover them...\n";

    if (left <= 0) {
        // No duration, or the declared rates already use up the file: plausible defaults.
        VLOG(31) << "Can't determine total bitrate! Default values are used!\n";
        for (StreamBitrate& stream : streams) {
            if (stream.bitRate != 0) {
                continue;
            }
            if (stream.type == AVMEDIA_TYPE_AUDIO) {
                Assign(stream, DEFAULT_AUDIO_BITRATE);
            } else if (stream.type == AVMEDIA_TYPE_VIDEO) {
                Assign(stream, DEFAULT_VIDEO_BITRATE);
            }
        }
        return true;
    }

    // left is at most 2147483647 here, so every share fits 32 bits.
    const int64_t share = left / lacking;
    if (audio > 0 && video > 0 && share >= DEFAULT_AUDIO_BITRATE) {
        // Audio rarely needs more than 256 kbit/s; video takes the rest.
        for (StreamBitrate& stream : streams) {
            if (stream.type == AVMEDIA_TYPE_AUDIO && stream.bitRate == 0) {
                Assign(stream, DEFAULT_AUDIO_BITRATE);
                left -= DEFAULT_AUDIO_BITRATE;
            }
        }
        for (StreamBitrate& stream : streams) {
            if (stream.type == AVMEDIA_TYPE_VIDEO && stream.bitRate == 0) {
                Assign(stream, left / video);
            }
        }
        return true;
    }
    for (StreamBitrate& stream : streams) {
        if (IsShared(stream.type) && stream.bitRate == 0) {
            Assign(stream, share);
        }
    }
    return true;
}

}  // namespace Quilex::Proc
