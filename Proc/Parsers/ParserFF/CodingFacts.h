#pragma once
// What a stream says of its coding and timing that every kind of stream shares: profile
// and level, the source's sample depth, time base, start, frame count and own duration.
#include "Host/Conf/Format.h"
#include "Host/Core/Types.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// Writes TAG_CODEC_PROFILE (with TAG_CODEC_PROFILE_NAME where libavcodec names it),
// TAG_CODEC_LEVEL, TAG_BITS_PER_RAW_SAMPLE, TAG_TIME_BASE, TAG_STREAM_START_TIME,
// TAG_FRAME_COUNT and TAG_OWN_DURATION, each only where the stream knows it.
void DescribeCodingFacts(const AVStream& stream, Conf::IFormatCodec& description);

// The stream's own duration in microseconds: its container duration, else the DURATION
// tag Matroska muxers write per track ("00:00:10.007000000" is 10007000); AV_NOPTS_VALUE
// when it has neither.
avTime OwnStreamDuration(const AVStream& stream);

// OwnStreamDuration of `stream` where it knows one, else `fileDuration` (also for null).
avTime OwnDurationOrFile(const AVStream* stream, avTime fileDuration);

// True where the rate a video description gives is a stand-in, not a fact of the file: the
// stream declares neither an average frame rate nor libavformat's base rate, or the first
// of them it declares is above 240 fps (a timestamp artefact the description caps).
bool FrameRateIsEstimated(const AVStream& stream);

// Microseconds of a Matroska DURATION tag "H:MM:SS.fraction"; AV_NOPTS_VALUE for any other
// text.
avTime ParseDurationTag(const char* text);

}  // namespace Quilex::Proc
