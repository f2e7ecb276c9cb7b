// Classifying the opened container: reported format names and source-kind flags.
#include <gtest/gtest.h>

#include <string>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using test::OpenedParser;

namespace {

// Each flag is its own power of two, so one number holds any combination and a single comparison
// checks all seven. The rows below expect nothing from MPEGTS, ASF, VRO or IMAGE, but these still
// count: a VOB file that also raised the MPEGTS flag would give 1 | 8 = 9 and fail against 1.
constexpr unsigned NONE = 0, VOB = 1, DAV = 2, SWF = 4, MPEGTS = 8, ASF = 16, VRO = 32, IMAGE = 64;

// A new source-kind flag has to be added both to the constants and here, or a wrong value in it
// goes unnoticed by the table.
unsigned FlagsOf(const OpenedParser& p) {
    return (p.m_formatVOB ? VOB : 0u) | (p.m_formatDAV ? DAV : 0u) | (p.m_formatSWF ? SWF : 0u) |
           (p.m_formatMPEGTS ? MPEGTS : 0u) | (p.m_formatASF ? ASF : 0u) |
           (p.m_formatVRO ? VRO : 0u) | (p.m_imageContainer ? IMAGE : 0u);
}

}  // namespace

// Every row is opened by path, so the name can take part in the choice. The rows show where it is
// overruled: an .mp4 with PCM is reported as MOV and an .mp4 with AMR as 3G2, while the same
// extension with MPEG-4 and AAC stays MP4. The upper-case row holds the extension match to
// ignoring case.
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
        {"po_dvd.vob", "mpeg", VOB},
        {"po_raw.dav", "h264", DAV},
        {"po_plain.swf", "swf", SWF},
    };
    // Checks inside the loop are EXPECTs, so one wrong row doesn't hide the rows after it, and the
    // trace names the file that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto parser = OpenedParser::OpenFile(test::GeneratedMedia(c.file));
        EXPECT_EQ(parser->m_formatName, c.format);
        EXPECT_EQ(FlagsOf(*parser), c.flags);
        EXPECT_GT(parser->GetStreamCount(), 0u);
        EXPECT_GT(parser->GetDuration(), 0);
    }
}

// The same WebM file is reported as WEBM in the table above, where its path is known. Here only
// the bytes are handed over, so the result rests on what the demuxer alone can tell.
TEST(ParserFormats, ByteInputWithoutPathIsProbedFromItsBytes) {
    const auto bytes = test::ReadFileBytes(test::GeneratedMedia("po_vp8_vorbis.webm"));
    const auto parser =
        OpenedParser::Open(Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size()));
    EXPECT_TRUE(parser->m_path.empty());
    // Without a URL nothing says WebM.
    EXPECT_EQ(parser->m_formatName, Conf::IFormatFile::FORMAT_MATROSKA);
    EXPECT_EQ(parser->GetStreamCount(), 2u);
    EXPECT_EQ(parser->GetSize(), bytes.size());
    // Accepts 1900000 to 2100000, a far wider margin than an exact comparison, since the duration
    // needn't fall on a round value.
    EXPECT_NEAR(parser->GetDuration(), 2000000, 100000);
}

TEST(ParserFormats, AviWithHEVCFourccIsHEVC) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_hevc.avi"));
    // An assertion rather than an expectation, because the next line indexes the first stream and
    // would read past the array if there were none.
    ASSERT_EQ(parser->GetStreamCount(), 1u);
    EXPECT_EQ(parser->Context()->streams[0]->codecpar->codec_id, AV_CODEC_ID_HEVC);
}

// Each file is checked twice, by path and by bytes, because the parser has to reach the signature
// in a different way when it has no path to open.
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
        // The test keeps its own reference to the input, so it can watch the position that the
        // parser's reads leave behind.
        const auto input = Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size());
        const auto byBytes = OpenedParser::Open(input);
        // Without this, the uncompressed case would prove little: a file not recognised as SWF at
        // all also answers false.
        ASSERT_TRUE(byBytes->m_formatSWF);
        // Taken after opening, when the demuxer has already moved the input. If the query left it
        // elsewhere, the demuxer's next read would continue from the wrong byte.
        const uint64_t position = input->GetPosition();
        EXPECT_EQ(byBytes->IsCompressedSWF(), c.compressed);
        EXPECT_EQ(input->GetPosition(), position);
    }
}

TEST(ParserFormats, NonSWFIsNeverCompressedSWF) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_mpeg4_aac.mp4"));
    EXPECT_FALSE(parser->IsCompressedSWF());
}
