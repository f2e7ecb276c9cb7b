#pragma once
// The refusal of a file that was opened for reading but that libavformat would not open as
// media: it says what is true of the file (empty, of no format libavformat knows, damaged
// for the demuxer its content points to), never that the file is absent.
#include <string>

#include "Host/Core/Exception.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// What is wrong with a readable file, told by its bytes.
struct OpenRefusal {
    TranscodingErrors code;
    std::string description;
};

// `file` reads the source from any position; `probed` is the demuxer libavformat chose
// (null when none), `result` the FFmpeg error that stopped the open. Leaves `file` at its
// start.
OpenRefusal ExplainUnopenedFile(AVIOContext* file, const AVInputFormat* probed, int result);

// The same refusal for a source whose header claims more data than it holds.
OpenRefusal ExplainOversizedHeader(const AVInputFormat& probed);

}  // namespace Quilex::Proc
