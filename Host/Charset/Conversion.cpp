// Conversion of UTF-16 files and of text in other character sets to UTF-8.
#include <boost/locale/encoding.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Host/Charset/CharsetEncoding.h"
#include "Host/Core/Exception.h"
#include "Host/Core/FileDescriptor.h"

namespace Quilex::CharsetEncoding {
namespace {

// Turns UTF-16 bytes, given piece by piece, into UTF-8. The byte order is told by the
// byte-order mark (little-endian without one), which is dropped; an odd byte or a high
// surrogate at the end of a piece waits for the next one. Unpaired surrogates are dropped
// rather than failing the whole file, and so is a trailing odd byte.
class Utf16Decoder {
public:
    // Appends the UTF-8 form of `bytes` to `out`.
    void Feed(const unsigned char* bytes, size_t size, std::string& out) {
        for (size_t i = 0; i < size; ++i) {
            if (!m_hasOddByte) {
                m_oddByte = bytes[i];
                m_hasOddByte = true;
                continue;
            }
            m_hasOddByte = false;
            const unsigned first = m_oddByte;
            const unsigned second = bytes[i];
            if (m_atStart) {
                m_atStart = false;
                if (first == 0xFE && second == 0xFF) {
                    m_bigEndian = true;
                    continue;
                }
                if (first == 0xFF && second == 0xFE) {
                    continue;
                }
            }
            Unit(m_bigEndian ? (first << 8) | second : (second << 8) | first, out);
        }
    }

private:
    void Unit(unsigned unit, std::string& out) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_highSurrogate = unit;  // an earlier unpaired one is dropped
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (m_highSurrogate != 0) {
                Put(0x10000 + ((m_highSurrogate - 0xD800) << 10) + (unit - 0xDC00), out);
            }
            m_highSurrogate = 0;
            return;
        }
        m_highSurrogate = 0;
        Put(unit, out);
    }

    static void Put(unsigned code, std::string& out) {
        const auto byte = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
        if (code < 0x80) {
            byte(code);
        } else if (code < 0x800) {
            byte(0xC0 | (code >> 6));
            byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            byte(0xE0 | (code >> 12));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        } else {
            byte(0xF0 | (code >> 18));
            byte(0x80 | ((code >> 12) & 0x3F));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        }
    }

    bool m_atStart = true;
    bool m_bigEndian = false;
    bool m_hasOddByte = false;
    unsigned m_oddByte = 0;
    unsigned m_highSurrogate = 0;
};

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

bool Utf8FromUtf16(const ioPath& source, int target, uint64_t maxSourceBytes) {
    std::ifstream in(source.utf8string(), std::ios::binary);
    if (!in) {
        Core::Raise(Core::IOException() << Core::TagFilename(source.utf8string()),
                    "Can't open file for reading");
    }
    // Memory stays at one piece of input and its UTF-8 form, whatever the file's size.
    std::array<char, 64 * 1024> piece{};
    std::string utf8;
    Utf16Decoder decoder;
    uint64_t total = 0;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())).gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        total += n;
        if (total > maxSourceBytes) {
            return false;
        }
        utf8.clear();
        decoder.Feed(reinterpret_cast<const unsigned char*>(piece.data()), n, utf8);
        if (!Core::WriteAll(target, utf8.data(), utf8.size())) {
            Core::Raise(Core::IOException() << Core::TagFilename(source.utf8string()),
                        std::string("Can't write the UTF-8 copy (") + std::strerror(errno) + ")");
        }
    }
    if (in.bad()) {
        Core::Raise(Core::IOException() << Core::TagFilename(source.utf8string()),
                    "Can't read file");
    }
    return true;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must lie in: the
        // narrow ranges rule out overlong forms, surrogates and code points past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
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
