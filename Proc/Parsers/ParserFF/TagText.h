#pragma once
// Tag text that libavformat hands over in a legacy charset, turned into UTF-8 once per
// source: the charset is decided over all such text of the source together, since one
// file's tags were written by one program on one system, and a few bytes of one tag say
// too little on their own.
#include <string>

#include "Host/Core/Path.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/Container.h"

namespace Quilex::Proc {

// Rewrites every metadata value of the source (file, streams, chapters, programs) that is
// not valid UTF-8 into UTF-8, from `declared` when the container names the charset of its
// text, else from the charset detected over all those values together. Valid UTF-8 is
// left alone; a value that does not decode stays as it is.
void ConvertLegacyTagText(AVFormatContext* ctx, const std::string& declared);

// The charset the container at `path`, of `kind`, declares for its text, which libavformat
// does not apply: a RIFF file's (AVI, WAV) CSET chunk, the code page of its INFO tags. ""
// when the container declares none, or the source has no path.
std::string DeclaredTagCharset(ContainerKind kind, const ioPath& path);

}  // namespace Quilex::Proc
