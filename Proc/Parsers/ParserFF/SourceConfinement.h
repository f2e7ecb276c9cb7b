#pragma once
// Keeping a demuxer to the one source it was given.
//
// libavformat picks the demuxer from the bytes, whatever the file is called, and some
// demuxers open further resources that the bytes name: an HLS playlist or a DASH
// manifest opens the media it lists, a concat list the files it names, an SDP
// description network streams. A service that probes uploaded files would hand one
// user's media to another that way. So such demuxers are refused before they read
// anything, and every demuxer context is opened so that nothing else is reachable
// either: the parser opens the source's I/O context itself and the context's own
// io_open refuses every other stream, its protocol whitelist holds only what the
// source needs, the image demuxer reads one file and never a numbered sequence or a
// glob, and MOV external data references stay off.
#include <string>
#include <string_view>

#include "Host/Core/Exception.h"
#include "Host/Core/Path.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// On the refusal of such a demuxer: what it would have opened.
using TagOtherResources = boost::error_info<struct TagOtherResources_, std::string>;

// What makes `format` open more than the source, or "" when it reads only the source.
// `path` is the source's path, empty for a byte input: a VobSub index named .idx and its
// .sub companion are one source, so the VobSub demuxer is accepted for that name only.
std::string OtherResourcesOpenedBy(const AVInputFormat& format, const ioPath& path);

// What the first bytes of a source would make it open whatever demuxer libavformat picks,
// or "": an HLS playlist is one whatever it is called, but libavformat from 7.0 takes a
// playlist for HLS only when it is named .m3u8 or .m3u, and tries the bytes of any other
// on the remaining demuxers.
std::string OtherResourcesOpenedByContent(std::string_view head);

// Adds the demuxer options that keep the image and MOV demuxers to the source itself.
void AddConfinementOptions(AVDictionary** options);

// Makes `ctx`, before it is opened, refuse every stream beyond the I/O context it is
// given, and sets its protocol whitelist (inherited by any context a demuxer opens) to
// `protocols`: "file" for a path, "" (no protocol at all) for a byte input. Throws
// Core::MemoryException when the whitelist cannot be stored.
void ConfineContext(AVFormatContext* ctx, const char* protocols);

}  // namespace Quilex::Proc
