/*
 * Copies text while replacing control characters and malformed bytes with visible escapes. One
 * pass walks the input: ASCII is decided byte by byte, anything higher is first measured as a
 * UTF-8 sequence and then kept or escaped whole. The index advances by at least one byte per
 * round, so malformed input cannot stall the loop.
 */
#include "Host/Core/PrintableText.h"

#include <cstdint>

namespace Quilex::Core {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint32_t lowest = 0;
    // C0 and C1 could only start overlong forms, and F5 upward would exceed U+10FFFF, so neither
    // range is accepted as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    uint32_t codePoint = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < lowest || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

bool IsC1Control(std::string_view sequence) {
    // U+0080..U+009F: C2 80..C2 9F.
    return sequence.size() == 2 && static_cast<uint8_t>(sequence[0]) == 0xC2 &&
           static_cast<uint8_t>(sequence[1]) <= 0x9F;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    for (const char c : bytes) {
        // Where char is signed, a high byte would otherwise shift to a negative index.
        const auto b = static_cast<uint8_t>(c);
        out += "\\x";
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    }
}

}  // namespace

std::string PrintableText(std::string_view text, LineBreaks breaks) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            const bool kept = breaks == LineBreaks::Keep && (b == '\n' || b == '\t');
            if ((b < 0x20 || b == 0x7F) && !kept) {
                AppendEscaped(out, text.substr(i, 1));
            } else {
                out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            // Only one byte is given up, so valid text right after it survives: E2 82 41 becomes
            // "\xe2\x82A".
            AppendEscaped(out, text.substr(i, 1));
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, length);
        if (IsC1Control(sequence)) {
            AppendEscaped(out, sequence);
        } else {
            out += sequence;
        }
        i += length;
    }
    return out;
}

}  // namespace Quilex::Core
