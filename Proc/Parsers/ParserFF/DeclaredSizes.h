#pragma once
// Header words that make a demuxer allocate before it reads: where a source claims more
// bytes than it holds, libavformat would take the claim at its word.
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// Whether every chunk an APNG source holds before its first frame control chunk fits in
// the source. libavformat's APNG demuxer gathers those chunks into one buffer sized by
// each chunk's own length word: a 3 KB file that claims a 1.4 GB chunk would have it
// allocate 1.4 GB before it finds that the file ends. Leaves `io` at its start; true
// where the source's size is unknown.
bool ApngHeaderChunksFit(AVIOContext* io);

}  // namespace Quilex::Proc
