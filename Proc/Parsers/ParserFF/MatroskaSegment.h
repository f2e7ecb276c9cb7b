#pragma once
// The size a Matroska file's Segment declares for itself, read from the file's first bytes:
// where a complete file ends. A file cut short (a download broken off) holds less.
#include <cstdint>

struct AVIOContext;

namespace Quilex::Proc {

// Where the Segment of a Matroska file ends by its own size, read from the first bytes
// (the reading position moves); -1 when it does not say (a live file) or the header
// cannot be read.
int64_t MatroskaSegmentEnd(AVIOContext* pb);

}  // namespace Quilex::Proc
