#pragma once
// FFmpeg helper functions shared by the host and its plug-ins.
#include <cstdint>
#include <string>

#include "Host/Conf/Enums.h"
#include "Host/Core/DataInput.h"
#include "Host/Core/Property.h"
#include "Host/Core/Types.h"
#include "Host/FFmpeg/FFmpeg.h"

#pragma GCC visibility push(default)

namespace Quilex {

// The next packet of the demuxer (av_read_frame); negative at the end or on an error.
// `pkt` is unreferenced first, so that a packet still holding a payload does not leak it.
int ReadNextPacket(AVFormatContext* ctx, AVPacket* pkt);

// A new packet referencing the same payload (reference-counted, no byte copy) with the
// same properties and side data; null for a null packet or when memory runs out. A
// payload without a buffer reference is duplicated. Release with ReleasePacket.
AVPacket* CopyPacket(const AVPacket* pkt);
// A new packet with `size` bytes of payload (padded, zeroed); size 0 gives an empty
// packet. Null on failure.
AVPacket* CreatePacket(int size);
// Frees a packet made by CopyPacket, CreatePacket or av_packet_alloc and nulls the pointer.
void ReleasePacket(AVPacket** pkt);

// A stream timestamp converted to microseconds; AV_NOPTS_VALUE stays AV_NOPTS_VALUE, and
// a time base that is not positive gives AV_NOPTS_VALUE. 11025 at 1/44100 is 250000.
avTime stream_to_global(int64_t ts, AVRational timeBase);
// The reverse: microseconds to the stream's time base.
int64_t global_to_stream(avTime ts, AVRational timeBase);

// True for subtitle codecs whose packets carry text (SubRip, ASS/SSA, WebVTT, mov_text,
// SAMI, MicroDVD, ...: FFmpeg's text-subtitle property) as opposed to bitmaps (DVD, DVB,
// PGS, XSUB, and teletext, which FFmpeg flags as both).
bool IsTextSubtitle(AVCodecID id);

// Case-insensitive strstr (ASCII); null when absent, or when either argument is null.
const char* stristr(const char* haystack, const char* needle);

// The text of an FFmpeg error code (av_strerror), with the code when FFmpeg has no text.
std::string GetErrorDescriptionFFMPEG(int code);

// The codec's text id (avcodec_get_name): "h264", "aac", ...
std::string CodecIDToTextID(AVCodecID id);

// Writes every entry of an FFmpeg dictionary as a string child of `target`.
void PutMetadata(const AVDictionary* dict, Core::Property& target);
// Sets one entry of an FFmpeg dictionary (creating the dictionary when null), replacing
// an earlier value; false when memory runs out.
bool PutMetadata(AVDictionary** dict, const std::string& key, const std::string& value);

// The bitrate of an audio stream: bit_rate when set, else computed from the sample
// rate, channel count and bits per sample for PCM-like codecs, else 0.
int64_t GetAudioBitrate(const AVCodecParameters* par);

// The sample (pixel) aspect ratio of a video stream: the stream's, else the codec
// parameters', else 1/1.
void GetStreamAspect(const AVStream* stream, int64_t* num, int64_t* den);

// Format converters. The "UnSafe" variant maps formats without a host value to
// PixFmt::OTHER instead of refusing them; AV_PIX_FMT_NONE maps to PixFmt::UNKNOWN.
PixFmt PixelFormatQuilexFromFFMPEGUnSafe(AVPixelFormat format);
AVPixelFormat PixelFormatFFMPEGFromQuilex(PixFmt format);
Conf::SampleFormats SampleFormatQuilexFromFFMPEG(int sampleFormat);
AVSampleFormat SampleFormatFFMPEGFromQuilex(Conf::SampleFormats format);
// From an AV_CH_LAYOUT_* mask; UNKNOWN for masks without a host value.
Conf::ChannelLayout ChannelLayoutQuilexFromFFMPEG(uint64_t channelMask);
uint64_t ChannelLayoutFFMPEGFromQuilex(Conf::ChannelLayout layout);
// The channel mask of a codec parameter set (0 when the order is not a native mask),
// and its channel count.
uint64_t ChannelMaskOf(const AVCodecParameters* par);
int ChannelCountOf(const AVCodecParameters* par);

// One line describing a packet (stream, pts, dts, duration, size, flags), for logs.
std::string PacketToString(const AVPacket* pkt);

// libavformat custom-I/O callbacks over a Core::IDataInput passed as `opaque` (a raw
// pointer; the caller keeps it alive). Read returns the byte count, AVERROR_EOF at the
// end (0 for a request of 0 bytes). Seek returns the new position, answers AVSEEK_SIZE
// with the total size (AVERROR(ENOSYS) when unknown), and returns a negative error when
// the input cannot seek there. Neither lets an exception escape: an input that throws
// gives AVERROR_EXTERNAL.
int FFReadCallback(void* opaque, uint8_t* buffer, int size);
int64_t FFSeekRCallback(void* opaque, int64_t offset, int whence);

}  // namespace Quilex

#pragma GCC visibility pop
