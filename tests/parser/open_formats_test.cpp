// Classifying the opened container: reported format names and source-kind flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using test::OpenedParser;

namespace {

// Each flag is its own bit, so a set of them fits one unsigned and the tables below can write
// combinations: CHAPTERS | BY_BYTES is 1 | 4 = 5. A further flag needs the next free bit, 16, and
// its own term in QuirksOf; without that term no test would notice it.
constexpr unsigned NONE = 0, CHAPTERS = 1, MADE_UP_TIMES = 2, BY_BYTES = 4, PICTURES = 8;

// Folds the four booleans into one number, so that a single EXPECT_EQ checks them together: a flag
// set unexpectedly fails a case just as a missing one does. A mismatch is printed as a number, for
// example 5 for chapters in packets plus seeking by bytes.
unsigned QuirksOf(const ContainerIdentity& identity) {
    return (identity.chaptersInPackets ? CHAPTERS : 0u) |
           (identity.timestampsMadeUp ? MADE_UP_TIMES : 0u) |
           (identity.seeksByBytes ? BY_BYTES : 0u) | (identity.pictures ? PICTURES : 0u);
}

// Everything a host sees of a source: its descriptions, all its packets, and the packets
// after a seek into its middle.
struct Observed {
    std::string format;
    avTime duration = 0;
    uint64_t size = 0;
    std::vector<Core::Property> streams;
    std::vector<test::PacketRecord> packets;
    std::vector<test::PacketRecord> afterSeek;
    // Compares member by member, so a field added here joins the comparison by itself, provided
    // its type has ==. The path is not kept, which lets copies of one file in different folders
    // compare equal.
    bool operator==(const Observed&) const = default;
};

// Drives one parser through a fixed sequence: descriptions first, then the packets, then a seek
// and a second read. The two reads share the parser, so afterSeek also depends on the seek working
// after the first read.
Observed Observe(const std::string& path) {
    Observed seen;
    const auto parser = OpenedParser::OpenFile(path);
    seen.format = parser->m_formatName;
    seen.duration = parser->GetDuration();
    seen.size = parser->GetSize();
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        seen.streams.push_back(parser->GetStreamExtInfo(i)->Properties());
    }
    seen.packets = test::ReadPackets(*parser);
    // Half of the reported duration: with 2000000 the target is 1000000. A wrong duration
    // therefore shows up twice, in its own field and in the packets found after the seek.
    parser->Seek(0, seen.duration / 2);
    seen.afterSeek = test::ReadPackets(*parser, 20);
    return seen;
}

}  // namespace

// Opens real files, so the expected name depends on content as well as extension: of the three
// .mp4 cases, the one with PCM reports MOV, the one with AMR 3G2 and the one with MPEG-4 and AAC
// MP4.
TEST(ParserFormats, ReportedNamesAndFlags) {
    const struct {
        const char* file;
        std::string format;
        unsigned flags;
    } cases[] = {
        // The MP4 family: extension first, then the codecs only some flavours carry.
        {"po_h264_aac.mov", Conf::IFormatFile::FORMAT_MOV, NONE},
        {"po_pcm.mp4", Conf::IFormatFile::FORMAT_MOV, NONE},
        {"po_h264_amr.mp4", Conf::IFormatFile::FORMAT_3G2, NONE},
        {"po_h263_amr.3gp", Conf::IFormatFile::FORMAT_3GP, NONE},
        {"po_mpeg4_aac.3g2", Conf::IFormatFile::FORMAT_3G2, NONE},
        {"po_mpeg4_aac.mp4", Conf::IFormatFile::FORMAT_MP4, NONE},
        {"po_upper.MP4", Conf::IFormatFile::FORMAT_MP4, NONE},
        // One demuxer, two names.
        {"po_vp8_vorbis.webm", Conf::IFormatFile::FORMAT_WEBM, NONE},
        {"po_vp8_vorbis.mkv", Conf::IFormatFile::FORMAT_MATROSKA, NONE},
        {"po_adts.aac", Conf::IFormatFile::FORMAT_AAC, NONE},
        {"po_mpeg1.m1v", Conf::IFormatFile::FORMAT_MPEG1VIDEO, NONE},
        {"po_mp3.wav", "wav", NONE},
        {"po_hevc.avi", "avi", NONE},
        {"po_dvd.vob", "mpeg", CHAPTERS | BY_BYTES},
        {"po_raw.dav", "h264", MADE_UP_TIMES | BY_BYTES},
        {"po_plain.swf", "swf", NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto parser = OpenedParser::OpenFile(test::GeneratedMedia(c.file));
        EXPECT_EQ(parser->m_formatName, c.format);
        EXPECT_EQ(QuirksOf(parser->m_container), c.flags);
        EXPECT_GT(parser->GetStreamCount(), 0u);
        EXPECT_GT(parser->GetDuration(), 0);
    }
}

// Calls IdentifyContainer with bare strings and opens no file, so demuxer and extension can be
// varied separately. The demuxer "mpeg" yields 0 with "mpg" but 1 | 4 = 5 with "vob", while "png"
// counts as a picture under image2 and png_pipe but not under apng.
TEST(ParserFormats, KindAndQuirksComeFromTheDemuxerAndTheExtension) {
    const struct {
        const char* shortName;
        const char* longName;
        const char* extension;
        ContainerKind kind;
        unsigned quirks;
    } cases[] = {
        {"mov,mp4,m4a,3gp,3g2,mj2", "QuickTime / MOV", "mp4", ContainerKind::QuickTime, NONE},
        {"matroska,webm", "Matroska / WebM", "webm", ContainerKind::Matroska, NONE},
        {"mpegts", "MPEG-TS (MPEG-2 Transport Stream)", "ts", ContainerKind::TransportStream, NONE},
        {"mpeg", "MPEG-PS (MPEG-2 Program Stream)", "mpg", ContainerKind::ProgramStream, NONE},
        {"mpeg", "MPEG-PS (MPEG-2 Program Stream)", "vob", ContainerKind::ProgramStream,
         CHAPTERS | BY_BYTES},
        {"mpeg", "MPEG-PS (MPEG-2 Program Stream)", "dat", ContainerKind::ProgramStream,
         CHAPTERS | BY_BYTES},
        {"mpeg", "MPEG-PS (MPEG-2 Program Stream)", "vro", ContainerKind::ProgramStream,
         CHAPTERS | BY_BYTES},
        // Without a path nothing names the file as DVD media.
        {"mpeg", "MPEG-PS (MPEG-2 Program Stream)", "", ContainerKind::ProgramStream, NONE},
        {"mpegvideo", "raw MPEG video", "m2v", ContainerKind::ElementaryVideo, NONE},
        {"h264", "raw H.264 video", "dav", ContainerKind::Other, MADE_UP_TIMES | BY_BYTES},
        {"h264", "raw H.264 video", "h264", ContainerKind::Other, NONE},
        {"live_flv", "live RTMP FLV (Flash Video)", "flv", ContainerKind::FlashVideo, NONE},
        {"asf_o", "ASF (Advanced / Active Streaming Format)", "wmv", ContainerKind::ASF, NONE},
        {"image2", "image2 sequence", "png", ContainerKind::ImageSequence, PICTURES},
        {"png_pipe", "piped png sequence", "png", ContainerKind::Other, PICTURES},
        {"alias_pix", "Alias/Wavefront PIX image", "pix", ContainerKind::Other,
         BY_BYTES | PICTURES},
        {"apng", "Animated Portable Network Graphics", "png", ContainerKind::APNG, NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shortName) + " ." + c.extension);
        // The extension goes in without its dot, which only the trace text adds, and an empty one
        // stands for a source without a path.
        const ContainerIdentity identity = IdentifyContainer(c.shortName, c.longName, c.extension);
        EXPECT_EQ(identity.kind, c.kind);
        EXPECT_EQ(QuirksOf(identity), c.quirks);
    }
}

// The copy keeps its file name, so only the folder differs. In "raw.data/po_program.mpg" a search
// of the whole path would find ".dat", an extension that brings 5 in the table above, although the
// file's own extension is mpg. Observed holds no flags, so such a mix-up has to show in the
// format, times, streams or packets.
TEST(ParserFormats, TheFolderAFileSitsInChangesNothing) {
    // Folders whose names hold what an extension would say.
    const struct {
        const char* file;
        const char* folder;
    } cases[] = {
        {"po_mpeg4_aac.mp4", "my.movies"},
        {"po_vp8_vorbis.mkv", "old.webm.d"},
        {"po_program.mpg", "raw.data"},
        {"po_program.mpg", "disc.VOB.vro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.file);
        const std::string original = test::GeneratedMedia(c.file);
        const std::filesystem::path folder =
            std::filesystem::path(test::GeneratedMediaDir()) / "folder-names" / c.folder;
        std::filesystem::create_directories(folder);
        const std::filesystem::path moved = folder / c.file;
        // Without overwrite_existing, copy_file would fail on a copy left by an earlier run;
        // create_directories accepts a folder that already exists.
        std::filesystem::copy_file(original, moved,
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(Observe(moved.string()), Observe(original));
    }
}

TEST(ParserFormats, ByteInputWithoutPathIsProbedFromItsBytes) {
    const auto bytes = test::ReadFileBytes(test::GeneratedMedia("po_vp8_vorbis.webm"));
    const auto parser =
        OpenedParser::Open(Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size()));
    EXPECT_TRUE(parser->m_path.empty());
    // Without a URL nothing says WebM.
    EXPECT_EQ(parser->m_formatName, Conf::IFormatFile::FORMAT_MATROSKA);
    EXPECT_EQ(parser->GetStreamCount(), 2u);
    EXPECT_EQ(parser->GetSize(), bytes.size());
    // Accepts 1900000 to 2100000.
    EXPECT_NEAR(parser->GetDuration(), 2000000, 100000);
}

TEST(ParserFormats, AviWithHEVCFourccIsHEVC) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_hevc.avi"));
    // Must stop the test on failure, because the next line indexes stream 0 directly.
    ASSERT_EQ(parser->GetStreamCount(), 1u);
    EXPECT_EQ(parser->Context()->streams[0]->codecpar->codec_id, AV_CODEC_ID_HEVC);
}

TEST(ParserFormats, CompressedSWFIsToldByItsSignature) {
    const struct {
        const char* file;
        bool compressed;
    } cases[] = {{"po_plain.swf", false}, {"po_compressed.swf", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test::GeneratedMedia(c.file);
        const auto byPath = OpenedParser::OpenFile(path);
        EXPECT_EQ(byPath->IsCompressedSWF(), c.compressed);

        // Without a path the signature is read through the byte input, which is left
        // where the demuxer had it.
        const auto bytes = test::ReadFileBytes(path);
        const auto input = Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size());
        const auto byBytes = OpenedParser::Open(input);
        // Establishes that the bytes alone were recognised as SWF. Otherwise the uncompressed case
        // could get its expected false merely because the source was taken for something else.
        ASSERT_TRUE(byBytes->m_container.Is(ContainerKind::ShockwaveFlash));
        // Taken after opening, which has already moved the input, and just before the signature
        // check. The demuxer shares this input, so a check that left it elsewhere would make later
        // reads continue from the wrong offset.
        const uint64_t position = input->GetPosition();
        EXPECT_EQ(byBytes->IsCompressedSWF(), c.compressed);
        EXPECT_EQ(input->GetPosition(), position);
    }
}

TEST(ParserFormats, NonSWFIsNeverCompressedSWF) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_mpeg4_aac.mp4"));
    EXPECT_FALSE(parser->IsCompressedSWF());
}
