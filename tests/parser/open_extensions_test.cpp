// Which paths the parser takes: media extensions in use beyond the classic ones, and
// folders, which are refused for what they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Host/Core/DataInput.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using test::OpenedParser;

// Files made by ordinary muxers under the names their formats are kept under: each opens
// and delivers its packets.
TEST(ParserExtensions, SegmentAndAudioFlavoursAreMedia) {
    const char* files[] = {"rw_audio.isma", "rw_segment.m4s", "rw_video.cmfv",
                           "rw_audio.cmfa", "rw_audio.weba",  "rw_subtitles.mks",
                           "rw_audio.loas", "rw_audio.latm",  "rw_audio.rf64"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        SP<OpenedParser> parser;
        ASSERT_NO_THROW(parser = OpenedParser::OpenFile(test::GeneratedMedia(file)));
        EXPECT_EQ(parser->GetStreamCount(), 1u);
        EXPECT_GT(parser->GetDuration(), 0);
        EXPECT_NE(parser->Read(), nullptr);
    }
}

// Module music, which libavformat plays through its module demuxer, opens as audio under
// the extension the demuxer declares for it.
TEST(ParserExtensions, ModuleMusicIsAudio) {
    SP<OpenedParser> parser;
    ASSERT_NO_THROW(parser = OpenedParser::OpenFile(test::GeneratedMedia("rw_module.669")));
    ASSERT_EQ(parser->GetStreamCount(), 1u);
    EXPECT_EQ(parser->GetStreamExtInfo(0)->GetMediaType(), MEDIA_TYPE_AUDIO);
    EXPECT_GT(parser->GetDuration(), 1000000);
    EXPECT_NE(parser->Read(), nullptr);
}

// A file without an extension is probed by its content.
TEST(ParserExtensions, FileWithoutExtensionIsProbedByItsContent) {
    SP<OpenedParser> parser;
    ASSERT_NO_THROW(parser = OpenedParser::OpenFile(test::GeneratedMedia("po_noext")));
    EXPECT_EQ(parser->GetStreamCount(), 1u);
    EXPECT_EQ(parser->m_formatName, Conf::IFormatFile::FORMAT_MP4);
    EXPECT_NEAR(parser->GetDuration(), 2000000, 1000);
    EXPECT_NE(parser->Read(), nullptr);
}

// A folder, with or without a media extension, is refused as a folder.
TEST(ParserExtensions, FolderIsRefusedAsAFolder) {
    const std::filesystem::path base =
        std::filesystem::path(test::GeneratedMediaDir()) / "rw-folders";
    for (const char* name : {"clip.mp4", "plain"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = base / name;
        std::filesystem::create_directories(folder);
        const auto tracker = MakeRef<test::RecordingTracker>();
        const auto e = test::Raised<ParserException>([&] {
            ParserFF::Create(Core::DataInputMemory::CreateCopy("", 0, ioPath(folder.string())),
                             SettingsParser(), tracker);
        });
        ASSERT_TRUE(e) << "opened";
        EXPECT_EQ(test::ErrorCode(*e), TE_CANT_OPEN_FILE);
        EXPECT_EQ(Core::GetDescription(*e), "Can't open file: the path is a directory, not a file");
        ASSERT_EQ(tracker->exceptions.size(), 1u);
        EXPECT_EQ(tracker->exceptions[0].detail, folder.string());
    }
}
