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
const std::string kCp1251Comment =
    "\xdd\xf2\xee \xea\xee\xec\xec\xe5\xed\xf2\xe0\xf0\xe8\xe9 \xe2 "
    "\xea\xee\xe4\xe8\xf0\xee\xe2\xea\xe5 "
    "Windows-1251, \xef\xf0\xee\xe2\xe5\xf0\xea\xe0 \xf1\xe2\xff\xe7\xe8";
const std::string kUtf8Comment = "Это комментарий в кодировке Windows-1251, проверка связи";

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
        {"Windows-1251 is converted", kCp1251Comment, kUtf8Comment},
        {"UTF-8 is kept", kUtf8Comment, kUtf8Comment},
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
    EXPECT_NO_THROW(Quilex::Proc::GetMetadata(d.dict));
    EXPECT_NO_THROW(Quilex::Proc::GetMetadata(d.dict, "comment"));
    EXPECT_NO_THROW(Quilex::Proc::ParseStreamMetadata(d.dict));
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
