// Conversion of UTF-16 files and of text in other character sets to UTF-8.
#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <cctype>
#include <fstream>
#include <iterator>

#include "Host/Charset/CharsetEncoding.h"
#include "Host/Core/Exception.h"

namespace Quilex::CharsetEncoding {
namespace {

std::string ReadWholeFile(const ioPath& path) {
    std::ifstream in(path.utf8string(), std::ios::binary);
    if (!in) {
        Core::Raise(Core::IOException() << Core::TagFilename(path.utf8string()),
                    "Can't open file for reading");
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        Core::Raise(Core::IOException() << Core::TagFilename(path.utf8string()), "Can't read file");
    }
    return bytes;
}

// UTF-16 code units of `bytes` in the order its byte-order mark gives (little-endian
// when there is none), the mark itself dropped. A trailing odd byte is no unit.
std::u16string Utf16Units(const std::string& bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    bool bigEndian = false;
    size_t start = 0;
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        bigEndian = true;
        start = 2;
    } else if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        start = 2;
    }
    std::u16string units;
    units.reserve((bytes.size() - start) / 2);
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        const unsigned hi = bigEndian ? byte(i) : byte(i + 1);
        const unsigned lo = bigEndian ? byte(i + 1) : byte(i);
        units.push_back(static_cast<char16_t>((hi << 8) | lo));
    }
    return units;
}

bool IsUtf8Name(const std::string& charset) {
    std::string upper;
    for (char c : charset) {
        if (c != '-' && c != '_') {
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return upper == "UTF8" || upper == "ASCII";  // ASCII text already is UTF-8
}

}  // namespace

void Utf8FromUtf16(const ioPath& source, const ioPath& target) {
    // Unpaired surrogates are dropped rather than failing the whole file.
    const std::string utf8 = boost::locale::conv::utf_to_utf<char>(
        Utf16Units(ReadWholeFile(source)), boost::locale::conv::skip);

    std::ofstream out(target.utf8string(), std::ios::binary | std::ios::trunc);
    if (!out) {
        Core::Raise(Core::IOException() << Core::TagFilename(target.utf8string()),
                    "Can't open file for writing");
    }
    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    out.close();
    if (!out) {
        Core::Raise(Core::IOException() << Core::TagFilename(target.utf8string()),
                    "Can't write file");
    }
}

std::string ToUtf8(const std::string& text, const std::string& charset) {
    if (text.empty() || charset.empty() || IsUtf8Name(charset)) {
        return text;
    }
    try {
        return boost::locale::conv::to_utf<char>(text, charset, boost::locale::conv::stop);
    } catch (const boost::locale::conv::conversion_error&) {
    } catch (const boost::locale::conv::invalid_charset_error&) {
    }
    return text;
}

}  // namespace Quilex::CharsetEncoding
