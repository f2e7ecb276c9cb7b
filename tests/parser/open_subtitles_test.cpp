// Subtitle sources: UTF-16 files read through a temporary UTF-8 copy, SSA told from
// ASS, charsets, and subtitle streams added after opening.
#include <gtest/gtest.h>

#include <string>

#include "Host/Charset/CharsetEncoding.h"
#include "Host/Conf/Format.h"
#include "Host/Core/Path.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using test::OpenedParser;

namespace {

// Checks how subtitle sources open: a UTF-16 file is read through a temporary copy owned by the
// parser, the charset is recorded in the stream's metadata, and the script type decides the codec
// ID. Subtitle streams can also be added to a file that is already open. This helper reads the
// charset tag of stream 0, so it needs an open parser with at least one stream; a missing tag
// gives a marker text instead of a null pointer.
std::string StreamCharset(const OpenedParser& parser) {
    const AVDictionaryEntry* entry =
        av_dict_get(parser.Context()->streams[0]->metadata,
                    Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str(), nullptr, 0);
    return entry ? entry->value : "<absent>";
}

}  // namespace

TEST(ParserSubtitles, UTF16FileIsReadThroughAnUnnamedCopyThatCloseFrees) {
    const std::string original = test::GeneratedMedia("po_utf16.srt");
    const auto parser = OpenedParser::OpenFile(original);
    const ioPath copy = parser->m_path;
    EXPECT_TRUE(parser->m_tempFileCreated);
    // The copy has no name of its own: it is reached through the parser's descriptor.
    EXPECT_EQ(copy.utf8string().rfind("/proc/self/fd/", 0), 0u) << copy.utf8string();
    // The path leads through an open descriptor, so it is valid only until the parser closes.
    EXPECT_TRUE(Core::FileExists(copy));
    ASSERT_EQ(parser->GetStreamCount(), 1u);
    EXPECT_EQ(parser->GetStreamType(0), MEDIA_TYPE_TEXT_SUBTITLE);
    // The copy is UTF-8, and that is what its stream reports.
    EXPECT_EQ(StreamCharset(*parser), CharsetEncoding::UTF8);

    parser->Close();
    EXPECT_FALSE(parser->m_tempFile.IsOpen());
    parser->Close();
    // Closing must free the copy alone; the source file has to stay on disk.
    EXPECT_TRUE(Core::FileExists(original));
}

TEST(ParserSubtitles, ConfiguredCharsetWinsOverDetection) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_v4plus.ass"),
                                               SettingsParser(0, 0, "CP1251"));
    // Setting a charset does not cause a copy to be made: the file is read in place and the
    // configured name goes into the tag.
    EXPECT_FALSE(parser->m_tempFileCreated);
    EXPECT_EQ(StreamCharset(*parser), "CP1251");
}

TEST(ParserSubtitles, OldScriptTypesAreSSA) {
    // The CRLF variants must give the same codec as their plain counterparts, so a carriage return
    // after the script type must not upset the comparison.
    const struct {
        const char* file;
        AVCodecID codec;
    } cases[] = {
        {"po_v4plus.ass", AV_CODEC_ID_ASS},  {"po_v4plus_crlf.ass", AV_CODEC_ID_ASS},
        {"po_v401.ass", AV_CODEC_ID_ASS},    {"po_v4.ssa", AV_CODEC_ID_SSA},
        {"po_v4_crlf.ssa", AV_CODEC_ID_SSA}, {"po_v3.ssa", AV_CODEC_ID_SSA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto parser = OpenedParser::OpenFile(test::GeneratedMedia(c.file));
        ASSERT_EQ(parser->GetStreamCount(), 1u);
        EXPECT_EQ(parser->Context()->streams[0]->codecpar->codec_id, c.codec);
    }
}

TEST(ParserSubtitles, AddedSubtitleStreamsGrowEveryTable) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_mpeg4_aac.mp4"));
    ASSERT_EQ(parser->GetStreamCount(), 2u);
    // The result is the new stream's index: streams 0 and 1 exist, so the next are 2 and 3. The
    // argument becomes the stream's id.
    EXPECT_EQ(parser->AddNewSubtitleStream(0x20), 2);
    EXPECT_EQ(parser->AddNewSubtitleStream(0x21), 3);
    EXPECT_EQ(parser->GetStreamCount(), 4u);

    const AVFormatContext* ctx = parser->Context();
    for (int i : {2, 3}) {
        SCOPED_TRACE(i);
        const AVStream* st = ctx->streams[i];
        // For index 3 this is 0x20 + 3 - 2 = 0x21, the id passed in the second call.
        EXPECT_EQ(st->id, 0x20 + i - 2);
        EXPECT_EQ(st->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
        // Added streams take over the time base of stream 0.
        EXPECT_EQ(av_cmp_q(st->time_base, ctx->streams[0]->time_base), 0);
        EXPECT_EQ(parser->GetStreamType(i), MEDIA_TYPE_SUBTITLE);
    }
    // The added streams' decoding times are shifted per stream, by nothing yet.
    EXPECT_TRUE(parser->m_shiftsDecodingTimes);
    // The parser's own table must grow together with the context's, since both are indexed by
    // stream number.
    ASSERT_EQ(parser->m_streams.size(), 4u);
    for (const auto& state : parser->m_streams) {
        EXPECT_EQ(state.dtsShift, 0);
    }
    EXPECT_FALSE(parser->m_streams[3].main);
}

TEST(ParserSubtitles, AddingAStreamWithoutAContextFails) {
    const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_mpeg4_aac.mp4"));
    parser->Close();
    // After Close() there is no context to add to, and -1 cannot be mistaken for a stream index.
    EXPECT_EQ(parser->AddNewSubtitleStream(0x20), -1);
}
