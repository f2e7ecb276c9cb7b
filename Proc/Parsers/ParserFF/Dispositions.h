#pragma once
// The flags a file gives each of its streams (default, forced, hearing impaired, ...), as
// the stream description carries them.
#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// Writes the TAG_DISPOSITION subtree of `description`: one bool per flag the library knows,
// true where the file sets it. A Matroska subtitle with FlagForced 1 and FlagDefault 0
// gives forced true and default false, whatever stream the parser takes as main.
void DescribeDispositions(const AVStream& stream, Conf::IFormatCodec& description);

}  // namespace Quilex::Proc
