#pragma once
// The chapters a container declares (Matroska editions, MP4 Nero and QuickTime chapter
// tracks, ID3v2 CHAP frames), as the file description carries them.
#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// Writes the TAG_CHAPTERS subtree of `file` from the context's chapters: start and end in
// microseconds (a chapter at 90000/90000 s starts at 1000000), the title where the chapter
// has one. Writes nothing for a file without chapters or without a context.
void DescribeChapters(const AVFormatContext* ctx, Conf::IFormatFile& file);

}  // namespace Quilex::Proc
