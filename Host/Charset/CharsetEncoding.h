#pragma once
// Character-set detection and conversion for subtitle files and metadata text.
#include <cstdint>
#include <string>
#include <string_view>

#include "Host/Core/Path.h"

#pragma GCC visibility push(default)

namespace Quilex::CharsetEncoding {

// Names as iconv and Boost.Locale know them.
inline const std::string UTF8 = "UTF-8";
inline const std::string UTF16_LE = "UTF-16LE";
inline const std::string UTF16_BE = "UTF-16BE";
inline const std::string UTF32_LE = "UTF-32LE";
inline const std::string UTF32_BE = "UTF-32BE";
inline const std::string WINDOWS_1251 = "WINDOWS-1251";
inline const std::string WINDOWS_1252 = "WINDOWS-1252";
inline const std::string MAC_ROMAN = "MACINTOSH";
inline const std::string GB18030 = "GB18030";

// The Unicode encoding announced by the file's byte-order mark (UTF8, UTF16_LE, ...),
// or "" when the file has none or cannot be read.
std::string CheckForUnicode(const ioPath& path);

// The charset of a text file (byte-order mark first, then uchardet over its first 8 MiB),
// e.g. "UTF-8", "WINDOWS-1251"; "" when unknown or unreadable. Pure ASCII is "ASCII".
std::string DetectCharsetEncoding(const ioPath& path);
// The same for a piece of text.
std::string DetectStringCharsetEncoding(const std::string& text);

// The charset of a piece of text that is not UTF-8, however short (tags): a byte-order
// mark or uchardet's verdict where there is enough text for its statistics; otherwise
// told by how the bytes run: whole words in high bytes are Windows-1251 Cyrillic or
// GB18030, lone high bytes among ASCII Windows-1252 or, where that reads more like text,
// Mac Roman. "" for pure ASCII. Detect over all the text of one source at once: the more
// text, the surer the verdict.
std::string DetectLegacyTextCharset(std::string_view text);

// Converts a UTF-16 file (either byte order, told by its byte-order mark; little-endian
// without one) into UTF-8 without byte-order mark, written to the descriptor `target`
// piece by piece (memory does not grow with the file). Returns false, having written a
// part, when the source holds more than `maxSourceBytes`. Throws Core::IOException when
// the source cannot be read or the target cannot be written.
bool Utf8FromUtf16(const ioPath& source, int target, uint64_t maxSourceBytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut sequence); pure ASCII is.
bool IsValidUtf8(std::string_view text);

// Converts text from `charset` to UTF-8; returns the text unchanged when the charset is
// unknown or the text does not decode.
std::string ToUtf8(const std::string& text, const std::string& charset);

}  // namespace Quilex::CharsetEncoding

#pragma GCC visibility pop
