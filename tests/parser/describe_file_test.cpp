// The file description: container, well-known keys, metadata tree, creation time, size
// and the Apple DRM mark; and the metadata that stream descriptions carry.
#include <gtest/gtest.h>

#include "Host/Core/Exception.h"
#include "Host/Core/Path.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using Conf::IFormat;
using Conf::IFormatCodec;
using Conf::IFormatFile;
using test::Prop;

// libavformat hands these tags over in UTF-8 already (from UTF-16 in ID3v2.3): they reach
// the host unchanged, where a charset guess took "aa父bb" for "aaçˆ¶bb".
TEST(DescribeFile, TagTextThatIsUtf8StaysAsItIs) {
    for (const char* name : {"rw_tags_id3v23.mp3", "rw_tags_id3v24.mp3", "rw_tags.m4a",
                             "rw_tags.mka", "rw_tags.flac", "rw_tags.wma"}) {
        SCOPED_TRACE(name);
        const SP<const IFormatFile> file =
            test::OpenParser(test::GeneratedMedia(name))->GetFormatFile();
        EXPECT_EQ(Prop(file, IFormatFile::TAG_TITLE).GetString(), "aa父bb");
        EXPECT_EQ(Prop(file, IFormatFile::TAG_ARTIST).GetString(), "Señor");
        EXPECT_EQ(Prop(file, IFormatFile::TAG_ALBUM).GetString(), "Привет Բարև");
        EXPECT_EQ(Prop(file, IFormat::TAG_METADATA)["title"].GetString(), "aa父bb");
    }
}

// Tags of a few bytes in a legacy charset, which a guess tag by tag reads wrong ("Mě",
// "Photoshop¨", Latin-1 for Chinese): the charset is told over all of a file's legacy
// text, and a charset the container declares wins over any guess.
TEST(DescribeFile, LegacyCharsetTagsReachTheHostInUtf8) {
    const struct {
        const char* file;
        const std::string* key;
        const char* expected;
    } cases[] = {
        {"rw_legacy_latin1.m4a", &IFormatFile::TAG_TITLE, "MØ"},
        {"rw_legacy_macroman.gif", &IFormatFile::TAG_COMMENT, "Adobe Photoshop® 4.0"},
        {"rw_legacy_gb18030.wv", &IFormatFile::TAG_TITLE, "男孩不哭"},
        {"rw_legacy_cp1257.wav", &IFormatFile::TAG_TITLE, "Ąžuolas"},
        {"rw_tags_cp1251.avi", &IFormatFile::TAG_TITLE,
         "Это название в кодировке Windows-1251, проверка связи"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SP<const IFormatFile> file =
            test::OpenParser(test::GeneratedMedia(c.file))->GetFormatFile();
        EXPECT_EQ(Prop(file, *c.key).GetString(), c.expected);
        EXPECT_EQ(Prop(file, IFormat::TAG_METADATA)[*c.key].GetString(), c.expected);
    }
}

TEST(DescribeFile, WellKnownKeysMetadataTreeAndFallbacks) {
    const std::string path = test::GeneratedMedia("describe_tags.mkv");
    const auto parser = test::OpenParser(path);
    const SP<const IFormatFile> file = parser->GetFormatFile();

    EXPECT_EQ(Prop(file, IFormatFile::TAG_CONTAINER).GetString(),
              Conf::IFormatFile::FORMAT_MATROSKA);
    EXPECT_EQ(Prop(file, IFormatFile::TAG_TITLE).GetString(), "Upper");
    // Written as Windows-1251 bytes, delivered in UTF-8.
    EXPECT_EQ(Prop(file, IFormatFile::TAG_COMMENT).GetString(),
              "Это комментарий в кодировке Windows-1251, проверка связи");
    // Bitexact Matroska has no creation time: the file system's stands in.
    EXPECT_EQ(Prop(file, IFormatFile::TAG_CREATION_TIME).GetString(),
              Core::GetFileCreationDateString(path));
    EXPECT_FALSE(Prop(file, IFormatFile::TAG_CREATION_TIME).GetString().empty());
    EXPECT_EQ(Prop(file, IFormatFile::TAG_FORMAT_FILE_SIZE).GetInt(),
              static_cast<int64_t>(ioPath(path).file_size()));
    EXPECT_EQ(Prop(file, IFormatFile::TAG_ENCRYPTION).GetString(), "");
    EXPECT_EQ(Prop(file, IFormatFile::TAG_YEAR).GetString(), "");

    // The Matroska muxer upper-cases tag names: host keys come back lower-case, the
    // others as the container has them.
    const Core::Property& tree = Prop(file, IFormat::TAG_METADATA);
    EXPECT_EQ(tree["comment"].GetString(), Prop(file, IFormatFile::TAG_COMMENT).GetString());
    EXPECT_EQ(tree["MYKEY"].GetString(), "Keep");
    EXPECT_FALSE(tree.ChildExists("COMMENT"));
}

TEST(DescribeFile, CreationTimeFallbackIsTheSourceFilesOwn) {
    // A UTF-16 subtitle file is read through a UTF-8 copy made when it is opened: the date
    // that stands in for a creation time is still the source file's, not the copy's.
    const std::string path = test::GeneratedMedia("po_utf16.srt");
    const auto parser = test::OpenParser(path);
    EXPECT_EQ(Prop(parser->GetFormatFile(), IFormatFile::TAG_CREATION_TIME).GetString(),
              Core::GetFileCreationDateString(path));
}

TEST(DescribeFile, StreamMetadataTreesAndLanguage) {
    const auto parser = test::OpenParser(test::GeneratedMedia("describe_tags.mkv"));
    const auto audio = test::FirstStream(parser, MEDIA_TYPE_AUDIO);
    EXPECT_EQ(Prop(audio, IFormatCodec::TAG_LANGUAGE).GetString(), "rus");
    EXPECT_EQ(Prop(audio, IFormat::TAG_METADATA)["title"].GetString(), "A/B");
    EXPECT_EQ(Prop(audio, IFormatCodec::TAG_STREAM_METADATA)["title"].GetString(), "A\\/B");
}

TEST(DescribeFile, TimecodeIsNoStreamMetadata) {
    const auto parser = test::OpenParser(test::GeneratedMedia("describe_timecode.mov"));
    const auto video = test::FirstStream(parser, MEDIA_TYPE_VIDEO);
    const Core::Property& tree = Prop(video, IFormat::TAG_METADATA);
    EXPECT_TRUE(tree.ChildExists("handler_name"));
    EXPECT_FALSE(tree.ChildExists("timecode"));
}

TEST(DescribeFile, ProtectedSampleEntryMarksTheFile) {
    // MP3 under "drms" opens (only protected AAC is refused) and is marked.
    const auto parser = test::OpenParser(test::GeneratedMedia("describe_drms_mp3.mp4"));
    EXPECT_EQ(Prop(parser->GetFormatFile(), IFormatFile::TAG_ENCRYPTION).GetString(),
              IFormatFile::ENCRYPTION_APPLE_DRM);

    const auto plain = test::OpenParser(test::GeneratedMedia("describe_aac_lc.mp4"));
    EXPECT_EQ(Prop(plain->GetFormatFile(), IFormatFile::TAG_ENCRYPTION).GetString(), "");

    const auto e = test::Raised<Proc::ParserException>(
        [] { test::OpenParser(test::GeneratedMedia("describe_drms_aac.mp4")); });
    ASSERT_TRUE(e) << "protected AAC was opened";
    EXPECT_EQ(test::ErrorCode(*e), TE_DRM_PROTECTED);
}
