// Metadata dictionaries as the host sees them: key case, skipped entries, charset
// conversion to UTF-8 and the escaped stream-metadata subtree.
#include <gtest/gtest.h>

#include <string>

#include <algorithm>

#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace {

using Quilex::Conf::IFormatCodec;
using Quilex::Core::Property;

struct Dictionary {
    AVDictionary* dict = nullptr;
    ~Dictionary() { av_dict_free(&dict); }
    Dictionary& Set(const std::string& key, const std::string& value) {
        // MULTIKEY: keys that differ only in case stay apart, as containers can deliver them.
        av_dict_set(&dict, key.c_str(), value.c_str(), AV_DICT_MULTIKEY);
        return *this;
    }
};

// "Это комментарий в кодировке Windows-1251, проверка связи" in Windows-1251.
const std::string CP1251_COMMENT =
    "\xdd\xf2\xee \xea\xee\xec\xec\xe5\xed\xf2\xe0\xf0\xe8\xe9 \xe2 "
    "\xea\xee\xe4\xe8\xf0\xee\xe2\xea\xe5 "
    "Windows-1251, \xef\xf0\xee\xe2\xe5\xf0\xea\xe0 \xf1\xe2\xff\xe7\xe8";
const std::string UTF8_COMMENT = "Это комментарий в кодировке Windows-1251, проверка связи";

// Well-formed UTF-8: every lead byte followed by as many continuation bytes as it says.
bool IsUtf8(const std::string& text) {
    size_t pending = 0;
    for (const unsigned char c : text) {
        if (pending > 0) {
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            --pending;
        } else if (c >= 0xF0 && c <= 0xF4) {
            pending = 3;
        } else if (c >= 0xE0 && c < 0xF0) {
            pending = 2;
        } else if (c >= 0xC2 && c < 0xE0) {
            pending = 1;
        } else if (c >= 0x80) {
            return false;
        }
    }
    return pending == 0;
}

TEST(DescribeMetadata, HostKeysAreLowerCasedOthersKeepTheirCase) {
    Dictionary d;
    d.Set("TITLE", "Upper")
        .Set("MyKey", "Keep")
        .Set("TimeCode", "kept")
        .Set("timecode", "01:00:00:00");
    const Property tree = Quilex::Proc::GetMetadata(d.dict);

    EXPECT_EQ(tree.GetName(), "");
    ASSERT_TRUE(tree.ChildExists("title"));
    EXPECT_EQ(tree["title"].GetString(), "Upper");
    EXPECT_FALSE(tree.ChildExists("TITLE"));
    EXPECT_EQ(tree["MyKey"].GetString(), "Keep");
    // Only the exact name "timecode" is left out; other spellings are ordinary keys.
    EXPECT_EQ(tree["TimeCode"].GetString(), "kept");
    EXPECT_FALSE(tree.ChildExists("timecode"));
}

TEST(DescribeMetadata, LaterEntryWithTheSameNormalisedNameWins) {
    Dictionary d;
    d.Set("Artist", "first").Set("ARTIST", "second");
    const Property tree = Quilex::Proc::GetMetadata(d.dict);
    EXPECT_EQ(tree["artist"].GetString(), "second");
    EXPECT_EQ(tree.GetChildren().size(), 1u);
}

TEST(DescribeMetadata, TextReachesTheHostInUtf8) {
    struct Case {
        const char* what;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"Windows-1251 is converted", CP1251_COMMENT, UTF8_COMMENT},
        {"UTF-8 is kept", UTF8_COMMENT, UTF8_COMMENT},
        // Short UTF-8 values a charset guess takes for a legacy code page.
        {"CJK in UTF-8 is kept", "aa父bb", "aa父bb"},
        {"accented Latin in UTF-8 is kept", "Señor", "Señor"},
        {"Armenian in UTF-8 is kept", "Բարև", "Բարև"},
        {"ASCII is kept", "plain text 123", "plain text 123"},
        {"empty stays empty", "", ""},
    };
    for (const Case& c : cases) {
        Dictionary d;
        d.Set("comment", c.stored);
        EXPECT_EQ(Quilex::Proc::GetMetadata(d.dict, "comment"), c.expected) << c.what;
        EXPECT_EQ(Quilex::Proc::GetMetadata(d.dict)["comment"].GetString(), c.expected) << c.what;
    }
}

TEST(DescribeMetadata, OddBytesNeverThrow) {
    // Isolated high bytes and control characters: whatever the detector makes of them,
    // the value is delivered and nothing throws.
    Dictionary d;
    d.Set("comment", "\xff\xfe\x01\x80").Set("title", "\xc3");
    const Property tree = Quilex::Proc::GetMetadata(d.dict);
    for (const char* key : {"comment", "title"}) {
        SCOPED_TRACE(key);
        const std::string value = Quilex::Proc::GetMetadata(d.dict, key);
        EXPECT_FALSE(value.empty());
        EXPECT_TRUE(IsUtf8(value)) << value;
        ASSERT_TRUE(tree.ChildExists(key));
        EXPECT_EQ(tree[key].GetString(), value);
    }
    const Property stream = Quilex::Proc::ParseStreamMetadata(d.dict);
    EXPECT_FALSE(stream.GetChildren().empty());
}

TEST(DescribeMetadata, LookupIgnoresCaseAndMatchesPrefixes) {
    Dictionary d;
    d.Set("TYER", "1999").Set("date_released", "2001");
    EXPECT_EQ(Quilex::Proc::GetMetadata(d.dict, "tyer"), "1999");
    EXPECT_EQ(Quilex::Proc::GetMetadata(d.dict, "date"), "2001");
    EXPECT_EQ(Quilex::Proc::GetMetadata(d.dict, "year"), "");
    EXPECT_EQ(Quilex::Proc::GetMetadata(nullptr, "title"), "");
    EXPECT_THROW(Quilex::Proc::GetMetadata(d.dict, nullptr), Quilex::Proc::ParserException);
}

TEST(DescribeMetadata, StreamMetadataKeepsEscapesOfSeparators) {
    Dictionary d;
    d.Set("title", "A/B").Set("language", "eng").Set("note", "tab\there");
    const Property tree = Quilex::Proc::ParseStreamMetadata(d.dict);

    EXPECT_EQ(tree.GetName(), IFormatCodec::TAG_STREAM_METADATA);
    EXPECT_EQ(tree["title"].GetString(), "A\\/B");
    EXPECT_EQ(tree["language"].GetString(), "eng");
    // An escaped TAB belongs to its value instead of starting a new pair.
    EXPECT_EQ(tree["note"].GetString(), "tab\\\there");
    EXPECT_EQ(tree.GetChildren().size(), 3u);

    // The full tree has the plain value.
    EXPECT_EQ(Quilex::Proc::GetMetadata(d.dict)["title"].GetString(), "A/B");
}

TEST(DescribeMetadata, EmptyDictionariesGiveEmptyTrees) {
    EXPECT_TRUE(Quilex::Proc::GetMetadata(nullptr).GetChildren().empty());
    EXPECT_TRUE(Quilex::Proc::ParseStreamMetadata(nullptr).GetChildren().empty());
}

TEST(DescribeMetadata, MediaExtensionsCoverEveryGroup) {
    const auto& extensions = Quilex::Proc::g_mediaExtensions;
    for (const char* expected : {"mp4", "mp3", "srt", "png", "vob"}) {
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), expected), extensions.end())
            << expected;
    }
}

}  // namespace
