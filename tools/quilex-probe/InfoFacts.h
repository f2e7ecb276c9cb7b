#pragma once
// The facts `info` prints beyond the library's description objects, and the readable
// names of the numbers in them, for scripts and for the text summary alike:
//  - the lists of a file description (chapters, programs) become arrays;
//  - each stream gets its profile and level in one place ("High", "3.1"), its title, its
//    language and the language's name ("English");
//  - where a value does not come from the file, it says so (creation_time_source).
// (DescriptionToJson names the numbers of a stream description.)
#include <string>

#include "Host/Pipeline/IParser.h"
#include "Json.h"

namespace Quilex::Probe {

// The JSON of a file description with its lists as arrays and creation_time_source.
Json FileFactsJson(Json format);

// The "streams" array of `info` for the parser's streams: each one's index, type, duration,
// description and the facts AddStreamFacts adds; with `withProfiles`, a profile read from
// the H.264/HEVC parameter sets where the description names none (for the text summary).
Json StreamsJson(Proc::IParser& parser, bool withProfiles);

// Completes one stream object of `info` ({"index", "type", "duration", "description"})
// with the stream's "title", "language", "language_name", "profile" and "level".
void AddStreamFacts(Json& stream);

// A level as people write it for the codec: H.264 31 is "3.1", 9 is "1b"; HEVC 123 (30
// times the level) is "4.1"; VP9 41 is "4.1"; MPEG-2 8 is "Main"; the rest as libavcodec
// numbers them. "" for none.
std::string LevelText(const std::string& codecId, int64_t level);

// "English" for "eng", "en" or the bibliographic "ger" -> "German"; "" for a code the
// system's ISO 639 table does not have (or when it has no table).
std::string LanguageName(const std::string& code);

}  // namespace Quilex::Probe
