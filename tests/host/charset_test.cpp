// Character-set detection and conversion on real Cyrillic text and UTF-16 files.
#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/locale/encoding.hpp>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Host/Charset/CharsetEncoding.h"
#include "Host/Core/Exception.h"
#include "Host/Core/FileDescriptor.h"
#include "Host/Core/Path.h"
#include "support/TestMedia.h"

using namespace Quilex;
namespace CE = Quilex::CharsetEncoding;

namespace {

// Russian prose, as a subtitle or a tag written on a Russian Windows system holds it.
const std::string RUSSIAN_UTF8 =
    "Однажды весною, в час небывало жаркого заката, в Москве, на Патриарших прудах, "
    "появились два гражданина. Первый из них, одетый в летнюю серенькую пару, был "
    "маленького роста, упитан, лыс, свою приличную шляпу пирожком нес в руке, а на "
    "хорошо выбритом лице его помещались сверхъестественных размеров очки в черной "
    "роговой оправе.";

std::string Windows1251(const std::string& utf8) {
    return boost::locale::conv::from_utf<char>(utf8, "windows-1251");
}

// A scratch file that is removed when the test ends.
class TempFile {
public:
    explicit TempFile(const std::string& bytes, const std::string& extension = ".srt")
        : m_path(Core::CreateTempFile(extension)) {
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are in the file before a test opens the path. Binary mode keeps "\r\n" and NUL bytes as
        // given.
        std::ofstream(m_path.utf8string(), std::ios::binary) << bytes;
    }
    TempFile() : m_path(Core::CreateTempFile(".srt")) {}
    ~TempFile() { Core::RemoveFile(m_path); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const ioPath& path() const { return m_path; }
    std::string Contents() const {
        const std::vector<unsigned char> bytes = test::ReadFileBytes(m_path.utf8string());
        return {bytes.begin(), bytes.end()};
    }

private:
    ioPath m_path;
};

// UTF-16 bytes of a UTF-8 text, in either order, with or without a byte-order mark.
std::string Utf16Bytes(const std::string& utf8, bool bigEndian, bool withMark) {
    const std::u16string units = boost::locale::conv::utf_to_utf<char16_t>(utf8);
    std::string bytes;
    // Splitting by shift and mask makes the output independent of the byte order of the machine
    // running the test. U+041F gives 04 1F when bigEndian is set and 1F 04 otherwise; the mark
    // U+FEFF takes the same path and comes out as FE FF or FF FE.
    const auto put = [&](char16_t unit) {
        const char hi = static_cast<char>(unit >> 8);
        const char lo = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    };
    if (withMark) {
        put(u'\uFEFF');
    }
    for (char16_t unit : units) {
        put(unit);
    }
    return bytes;
}

}  // namespace

TEST(CheckForUnicode, ReadsTheByteOrderMark) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // Inputs with NUL bytes pass an explicit length, since a plain literal would end at the first
    // NUL. Some literals are split because an escape swallows the digits after it: "\xBF1" is read
    // as one escape. The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark, so the longer
    // one has to be ruled out first.
    const Case cases[] = {
        {"UTF-8",
         "\xEF\xBB\xBF"
         "1\n",
         CE::UTF8},
        {"UTF-16LE",
         std::string("\xFF\xFE"
                     "1\0",
                     4),
         CE::UTF16_LE},
        {"UTF-16BE",
         std::string("\xFE\xFF\0"
                     "1",
                     4),
         CE::UTF16_BE},
        {"UTF-32LE",
         std::string("\xFF\xFE\0\0"
                     "1\0\0\0",
                     8),
         CE::UTF32_LE},
        {"UTF-32BE", std::string("\0\0\xFE\xFF", 4), CE::UTF32_BE},
        {"UTF-16LE mark alone", "\xFF\xFE", CE::UTF16_LE},
        {"no mark", "1\n00:00:01,000 --> 00:00:02,000\n", ""},
        {"half a mark", "\xEF\xBB", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        EXPECT_EQ(CE::CheckForUnicode(file.path()), c.expected) << c.what;
    }
    EXPECT_EQ(CE::CheckForUnicode("/nonexistent/subtitle.srt"), "");
}

TEST(DetectCharset, RecognisesWindows1251AndConvertsItBack) {
    const std::string cp1251 = Windows1251(RUSSIAN_UTF8);
    ASSERT_NE(cp1251, RUSSIAN_UTF8);

    const std::string fromText = CE::DetectStringCharsetEncoding(cp1251);
    EXPECT_TRUE(boost::iequals(fromText, "windows-1251")) << fromText;
    TempFile file(cp1251);
    EXPECT_EQ(CE::DetectCharsetEncoding(file.path()), fromText);

    EXPECT_EQ(CE::ToUtf8(cp1251, fromText), RUSSIAN_UTF8);
}

TEST(DetectCharset, TellsUtf8AndAsciiApart) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Cyrillic UTF-8", RUSSIAN_UTF8, "UTF-8"},
        {"UTF-8 with mark",
         "\xEF\xBB\xBF"
         "plain",
         CE::UTF8},
        {"ASCII", "Hello, world. 00:00:01,000 --> 00:00:02,000", "ASCII"},
        {"nothing", "", ""},
    };
    // Pure 7-bit text gets a verdict of its own, "ASCII", while empty input gives an empty name.
    // Each text is checked as a string and again from a file, so the two routes cannot drift
    // apart.
    for (const Case& c : cases) {
        EXPECT_EQ(CE::DetectStringCharsetEncoding(c.text), c.expected) << c.what;
        TempFile file(c.text);
        EXPECT_EQ(CE::DetectCharsetEncoding(file.path()), c.expected) << c.what << " (file)";
    }
    EXPECT_EQ(CE::DetectCharsetEncoding("/nonexistent/subtitle.srt"), "");
}

// Tag-sized legacy text, too short for uchardet's statistics: each is told by how its bytes
// run, and converts back to the text written.
TEST(DetectLegacyTextCharset, TellsShortTagTextByHowItsBytesRun) {
    const struct {
        const char* what;
        std::string utf8;
        std::string charset;  // the one the bytes are written in, and the verdict
    } cases[] = {
        {"a lone Latin-1 letter", "MØ", CE::WINDOWS_1252},
        {"accents among ASCII", "Größe café", CE::WINDOWS_1252},
        {"a Mac symbol Windows-1252 reads as a lone accent", "Adobe Photoshop® 4.0", CE::MAC_ROMAN},
        {"Chinese", "男孩不哭", CE::GB18030},
        {"Chinese among ASCII", "Live 周杰伦 2004", CE::GB18030},
        {"a Russian word", "Мама", CE::WINDOWS_1251},
        {"Russian prose", RUSSIAN_UTF8, CE::WINDOWS_1251},
    };
    // The bytes alone are ambiguous. "Мама" is CC E0 EC E0 in Windows-1251, which could also be
    // two double-byte GB18030 characters, and the A8 that means ® in Mac Roman is a bare diaeresis
    // in Windows-1252.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string legacy = boost::locale::conv::from_utf<char>(c.utf8, c.charset);
        const std::string verdict = CE::DetectLegacyTextCharset(legacy);
        EXPECT_TRUE(boost::iequals(verdict, c.charset)) << verdict;
        // Decoding uses the verdict, not c.charset, so the returned name must also be one that
        // ToUtf8 can work with.
        EXPECT_EQ(CE::ToUtf8(legacy, verdict), c.utf8);
    }
    EXPECT_EQ(CE::DetectLegacyTextCharset("plain"), "");
}

// The UTF-8 text Utf8FromUtf16 writes for `source`, through an unnamed file as the
// parser uses it.
std::string ConvertedText(const ioPath& source) {
    const Core::FileDescriptor copy = Core::CreateUnnamedTempFile();
    // EXPECT rather than ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns a string. UINT64_MAX puts the size limit out of reach.
    EXPECT_TRUE(CE::Utf8FromUtf16(source, copy.Get(), UINT64_MAX));
    const std::vector<unsigned char> bytes = test::ReadFileBytes(Core::DescriptorPath(copy.Get()));
    return {bytes.begin(), bytes.end()};
}

TEST(Utf8FromUtf16, ConvertsBothByteOrdersAndDropsTheMark) {
    // Cyrillic, and an emoji outside the basic plane (a surrogate pair in UTF-16).
    const std::string utf8 = "1\r\n00:00:01,000 --> 00:00:02,000\r\nПривет \xF0\x9F\x98\x80\r\n";
    struct Case {
        const char* what;
        bool bigEndian, withMark;
        std::string detected;
    };
    // In the last case CheckForUnicode has no answer, because there is no mark, yet Utf8FromUtf16
    // still has to convert the file, reading it as little-endian.
    for (const Case& c :
         {Case{"LE", false, true, CE::UTF16_LE}, Case{"BE", true, true, CE::UTF16_BE},
          Case{"LE without mark", false, false, ""}}) {
        TempFile source(Utf16Bytes(utf8, c.bigEndian, c.withMark));
        EXPECT_EQ(CE::CheckForUnicode(source.path()), c.detected) << c.what;
        EXPECT_EQ(ConvertedText(source.path()), utf8) << c.what;
    }
}

TEST(Utf8FromUtf16, TextSplitAcrossReadPiecesConvertsWhole) {
    // The file is read in pieces of 64 KiB: with the mark and an odd number of ASCII
    // characters in front, both an odd byte and the pair of an emoji straddle the edge.
    for (const size_t before : {32766u, 32767u}) {
        // For 32766 the mark and the letters take 2 + 65532 = 65534 bytes, so the first half of
        // the emoji ends the first piece and the second half opens the next. For 32767 they fill
        // 65536 bytes and the pair starts right on the edge. The 70000 letters further on carry
        // the text over two more edges.
        const std::string utf8 = std::string(before, 'a') + "\xF0\x9F\x98\x80" + "Привет" +
                                 std::string(70000, 'b') + "\xF0\x9F\x98\x80";
        TempFile source(Utf16Bytes(utf8, true, true));
        EXPECT_EQ(ConvertedText(source.path()), utf8) << before;
    }
}

TEST(Utf8FromUtf16, RealSubRipFilesInBothOrdersGiveTheSameText) {
    const std::string le = test::SharedMedia("subrip_typical_utf16le.srt");
    const std::string be = test::SharedMedia("subrip_typical_utf16be.srt");
    if (le.empty() || be.empty()) {
        GTEST_SKIP() << "shared media (../shared/media) with the UTF-16 SubRip files is absent";
    }
    EXPECT_EQ(CE::CheckForUnicode(le), CE::UTF16_LE);
    EXPECT_EQ(CE::CheckForUnicode(be), CE::UTF16_BE);
    EXPECT_EQ(CE::DetectCharsetEncoding(le), CE::UTF16_LE);

    const std::string text = ConvertedText(le);
    EXPECT_EQ(text, ConvertedText(be));
    // The files hold plain English cues: the result starts with the first cue, no mark.
    EXPECT_EQ(text.rfind("1\n00:00:00,000 --> 00:00:01,234\nThis is the first subtitle.\n", 0), 0u)
        << text.substr(0, 40);
    // A leftover byte-order mark would be three bytes above 0x7F in UTF-8 and change this verdict,
    // so the check also confirms that the mark is gone.
    EXPECT_EQ(CE::DetectStringCharsetEncoding(text), "ASCII");
}

TEST(Utf8FromUtf16, StopsAtTheSizeLimitAndThrowsIOExceptionOnIOFailures) {
    TempFile source(Utf16Bytes(std::string(100000, 'x'), false, true));
    const Core::FileDescriptor copy = Core::CreateUnnamedTempFile();
    // The source is 2 + 200000 bytes, while its UTF-8 form would be 100000. The limit of 150000
    // lies between the two, so a false result shows that the UTF-16 input is what counts against
    // it.
    EXPECT_FALSE(CE::Utf8FromUtf16(source.path(), copy.Get(), 150000));
    EXPECT_THROW(CE::Utf8FromUtf16("/nonexistent/in.srt", copy.Get(), UINT64_MAX),
                 Core::IOException);
    const Core::FileDescriptor readOnly(::open(source.path().utf8string().c_str(), O_RDONLY));
    // Writing to a descriptor opened with O_RDONLY fails, and that has to surface as an exception;
    // false is the answer for the size limit.
    EXPECT_THROW(CE::Utf8FromUtf16(source.path(), readOnly.Get(), UINT64_MAX), Core::IOException);
}

TEST(UnnamedTempFile, LeavesNothingInTheTempFolder) {
    const std::string folder = ::testing::TempDir() + "quilex-unnamed-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated
    // buffer; name.data() is the folder's path from then on.
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back('\0');
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const char* previous = std::getenv("TMPDIR");
    // The value is copied before setenv runs, which may invalidate the pointer getenv returned.
    // After that, previous serves only as a flag for whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", name.data(), 1);
    {
        const Core::FileDescriptor file = Core::CreateUnnamedTempFile();
        EXPECT_TRUE(Core::WriteAll(file.Get(), "text", 4));
        EXPECT_EQ(test::ReadFileBytes(Core::DescriptorPath(file.Get())).size(), 4u);
        EXPECT_TRUE(std::filesystem::is_empty(name.data()));
    }
    // A variable that was unset is removed again; setting it to an empty string would leave later
    // tests a different environment.
    previous ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    std::filesystem::remove(name.data());
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    // C0 AF and E0 80 AF both spell 2F in more bytes than it needs, ED A0 80 is the surrogate
    // D800, and F4 90 80 80 is 110000, one past F4 8F BF BF = 10FFFF. The Windows-1251 text fails
    // at its first byte: D2 opens a two-byte sequence and the E5 after it is no continuation.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "plain 123", true},
        {"two, three and four bytes", "Señor 父 \xF0\x9F\x8E\xB5", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"Windows-1251", Windows1251("Тест"), false},
        {"Latin-1", "Se\xF1or", false},
        {"cut at the end", "ab\xE7\x88", false},
        {"stray continuation byte",
         "a\x80"
         "z",
         false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"continuation byte missing", "\xE7\x88x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CE::IsValidUtf8(c.text), c.valid) << c.what;
    }
}

TEST(ToUtf8, LeavesTextAloneWhenItCannotConvert) {
    const std::string cp1251 = Windows1251("Тест");
    struct Case {
        const char* what;
        std::string text, charset, expected;
    };
    const Case cases[] = {
        {"converts", cp1251, "WINDOWS-1251", "Тест"},
        {"already UTF-8", "Тест", "UTF-8", "Тест"},
        {"ASCII", "Test", "ASCII", "Test"},
        {"no charset", cp1251, "", cp1251},
        {"unknown charset", cp1251, "no-such-charset", cp1251},
        {"does not decode", "abc\xC0", "US-ASCII", "abc\xC0"},
    };
    // Failure is not reported: an empty or unknown charset and undecodable bytes give back the
    // input. The last case returns all four bytes, not the "abc" that could be decoded.
    for (const Case& c : cases) {
        EXPECT_EQ(CE::ToUtf8(c.text, c.charset), c.expected) << c.what;
    }
}
