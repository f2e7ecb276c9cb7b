// The charset of short text that is not UTF-8: tags, where a file holds a few words in the
// code page of the system that wrote them, too few for a statistical detector alone.
#include <boost/locale/encoding.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "Host/Charset/CharsetEncoding.h"

namespace Quilex::CharsetEncoding {
namespace {

// Below this many bytes above ASCII, uchardet's statistics are no better than a guess (it
// takes four Chinese characters in GB18030 for Windows-1252, "MØ" for IBM852).
constexpr size_t STATISTICS_MIN_HIGH_BYTES = 24;

bool IsHigh(unsigned char c) { return c >= 0x80; }

// The lengths of the runs of bytes above ASCII.
std::vector<size_t> HighRuns(std::string_view text) {
    std::vector<size_t> runs;
    size_t run = 0;
    for (const char c : text) {
        if (IsHigh(static_cast<unsigned char>(c))) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run > 0) {
        runs.push_back(run);
    }
    return runs;
}

// Latin-script text in a single-byte code page has its accented letters one by one among
// ASCII letters; a script without ASCII letters (Cyrillic, Greek, CJK) writes whole words
// in high bytes.
bool IsWrittenInHighBytes(const std::vector<size_t>& runs) {
    size_t inLongRuns = 0, total = 0;
    for (const size_t run : runs) {
        total += run;
        inLongRuns += run >= 3 ? run : 0;
    }
    return !runs.empty() &&
           (*std::max_element(runs.begin(), runs.end()) >= 4 || 2 * inLongRuns > total);
}

// Cyrillic in Windows-1251 lies in C0-FF, with Ё and ё at A8 and B8 and № at B9.
bool LooksLikeWindows1251(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return !IsHigh(b) || b >= 0xC0 || b == 0xA8 || b == 0xB8 || b == 0xB9;
    });
}

// Runs of whole GBK characters: even lengths, each pair a lead byte 81-FE followed by a
// trail byte A1-FE (the trail bytes below A1 are ASCII here, which ends a run).
bool LooksLikeDoubleByteCjk(std::string_view text, const std::vector<size_t>& runs) {
    if (!std::all_of(runs.begin(), runs.end(), [](size_t run) { return run % 2 == 0; })) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (!IsHigh(lead)) {
            continue;
        }
        const auto trail = static_cast<unsigned char>(text[++i]);
        if (lead == 0xFF || trail < 0xA1 || trail == 0xFF) {
            return false;
        }
    }
    return true;
}

// The code points of UTF-8 text.
std::vector<uint32_t> CodePoints(const std::string& utf8) {
    const std::u32string points = boost::locale::conv::utf_to_utf<char32_t>(utf8);
    return {points.begin(), points.end()};
}

// Whether a character decoded from one high byte is what tags hold: a Latin letter or a
// symbol people type (© ® ° £ € – “ …), not a lone accent (¨ ´ ¸), a control or a
// mathematical sign.
bool IsLikelyInText(uint32_t c) {
    static constexpr std::array<uint32_t, 40> SYMBOLS{
        0xA1,   0xA2,   0xA3,   0xA5,   0xA7,   0xA9,   0xAA,   0xAB,   0xAE,   0xB0,
        0xB1,   0xB2,   0xB3,   0xB5,   0xB6,   0xB7,   0xB9,   0xBA,   0xBB,   0xBC,
        0xBD,   0xBE,   0xBF,   0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D,
        0x201E, 0x2020, 0x2021, 0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122,
    };
    const bool latinLetter = c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
    return latinLetter || std::find(SYMBOLS.begin(), SYMBOLS.end(), c) != SYMBOLS.end();
}

// How many of the text's high bytes read as likely characters in `charset`; -1 when the
// text does not decode in it.
int LikelyCharacters(std::string_view text, const std::string& charset) {
    std::string high;
    for (const char c : text) {
        if (IsHigh(static_cast<unsigned char>(c))) {
            high += c;
        }
    }
    try {
        const std::string utf8 =
            boost::locale::conv::to_utf<char>(high, charset, boost::locale::conv::stop);
        const std::vector<uint32_t> points = CodePoints(utf8);
        return static_cast<int>(std::count_if(points.begin(), points.end(), IsLikelyInText));
    } catch (const boost::locale::conv::conversion_error&) {
    } catch (const boost::locale::conv::invalid_charset_error&) {
    }
    return -1;
}

}  // namespace

std::string DetectLegacyTextCharset(std::string_view text) {
    const std::string whole(text);
    const auto highBytes = static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return IsHigh(static_cast<unsigned char>(c)); }));
    if (highBytes == 0) {
        return {};
    }
    // A byte-order mark, or enough text for the statistics.
    const std::string detected = DetectStringCharsetEncoding(whole);
    if (!detected.empty() &&
        (highBytes >= STATISTICS_MIN_HIGH_BYTES || detected.rfind("UTF-", 0) == 0)) {
        return detected;
    }
    const std::vector<size_t> runs = HighRuns(text);
    if (IsWrittenInHighBytes(runs)) {
        if (LooksLikeWindows1251(text)) {
            return WINDOWS_1251;
        }
        // GB18030 reads every GB2312 and GBK character; Big5 and EUC-KR text this short
        // cannot be told from it by its bytes.
        if (LooksLikeDoubleByteCjk(text, runs)) {
            return GB18030;
        }
    }
    // Accented Latin: the Mac's own code page where Windows-1252 makes lone accents of
    // its symbols ("Photoshop®" written on a Mac reads "Photoshop¨" in Windows-1252).
    if (LikelyCharacters(text, MAC_ROMAN) > LikelyCharacters(text, WINDOWS_1252)) {
        return MAC_ROMAN;
    }
    return WINDOWS_1252;
}

}  // namespace Quilex::CharsetEncoding
