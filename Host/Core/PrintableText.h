#pragma once
// Text from outside (file names, tags, messages of other libraries) made safe to show on
// a terminal or to write into a log line.
//
// A name made of escape sequences ("\x1b]0;...", "\x1b[2J") would otherwise retitle the
// window, move the cursor or clear the screen of whoever reads the log.
#include <string>
#include <string_view>

#pragma GCC visibility push(default)

namespace Quilex::Core {

enum class LineBreaks {
    Escape,  // one log line stays one line: a name cannot forge the next one
    Keep,    // a message of several lines keeps its line breaks and tabs
};

// `text` with every C0 and C1 control character, DEL and every byte that is not part of
// valid UTF-8 written as "\xNN" (hexadecimal, per byte); everything else is kept, so
// ordinary text, UTF-8 included, reads as it is.
std::string PrintableText(std::string_view text, LineBreaks breaks = LineBreaks::Escape);

}  // namespace Quilex::Core

#pragma GCC visibility pop
