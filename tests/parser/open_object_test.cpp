// The parser object: simple queries, closing, reports to the tracker, registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "Host/Pipeline/Registry.h"
#include "Proc/Parsers/ParserFF/Export.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using test::OpenedParser;

// Exercises the parser object after a successful open: its queries, closing, reopening, the
// statistics it reports and the registration that offers it to the host. Most tests open a
// generated MP4 with video as stream 0 and audio as stream 1, then compare the answers with the
// file on disk or with values planted in the parser's internals. A recording tracker and a
// recording registry take the host's place and keep what they are told, so that content and order
// can be checked afterwards.
TEST(ParserObject, QueriesBeforeAndAfterClose) {
    const std::string path = test::GeneratedMedia("po_mpeg4_aac.mp4");
    const auto parser = OpenedParser::OpenFile(path);
    ASSERT_EQ(parser->GetStreamCount(), 2u);
    EXPECT_EQ(parser->GetStreamType(0), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(parser->GetStreamType(1), MEDIA_TYPE_AUDIO);
    // With two streams the valid indexes are 0 and 1, so 2 is the first one out of range. It must
    // give the unknown type, not an access past the table.
    EXPECT_EQ(parser->GetStreamType(2), MEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(parser->GetSize(), test::ReadFileBytes(path).size());
    const Core::Property statistic = parser->GetStatistic();
    EXPECT_EQ(statistic.GetName(), "Source");
    EXPECT_EQ(statistic.GetString(), path);

    parser->Close();
    // Closing twice must be harmless. The queries below then have no context to ask and must fall
    // back to zero, unknown or an empty string.
    parser->Close();
    EXPECT_EQ(parser->GetDuration(), 0);
    EXPECT_EQ(parser->GetStreamCount(), 0u);
    EXPECT_EQ(parser->GetSize(), 0u);
    EXPECT_EQ(parser->GetStreamType(0), MEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(parser->GetStatistic().GetString(), "");
}

TEST(ParserObject, CreateHandsOutTheOnlyReference) {
    const SP<IParser> parser = ParserFF::Create(
        Core::DataInputFile::Create(test::GeneratedMedia("po_mpeg4_aac.mp4")), {}, nullptr);
    // A count above one would mean that Create kept a reference nobody releases, and the parser
    // would never be destroyed.
    EXPECT_EQ(parser->GetRefCount(), 1);
    EXPECT_EQ(parser->GetStreamCount(), 2u);
}

TEST(ParserObject, TrackStatisticsReportsFileFormatAndCodecs) {
    const auto tracker = MakeRef<test::RecordingTracker>();
    const std::string path = test::GeneratedMedia("po_mpeg4_aac.mp4");
    const auto parser = OpenedParser::Open(Core::DataInputFile::Create(path), {}, tracker);
    // A video codec object serves for the audio stream too, because the expected report contains
    // nothing of it but the codec ID.
    const auto described = [](const std::string& id) {
        SP<Conf::IFormatCodec> codec = Conf::IFormatCodecVideo::Create();
        codec->SetCodecID(id);
        return SP<const Conf::IFormatCodec>(codec);
    };
    parser->m_streams[0].description = described("mpeg4");
    parser->m_streams[1].description = described("aac");
    parser->TrackStatistics();
    // Reporting again with an empty stream table must still send an event, this time with an empty
    // list.
    parser->m_streams.clear();
    parser->TrackStatistics();

    ASSERT_EQ(tracker->events.size(), 2u);
    EXPECT_EQ(tracker->events[0].key, ICoreTracker::CORE_EVENT_FILE_OPEN);
    EXPECT_EQ(tracker->events[0].values.at(ICoreTracker::CORE_FILENAME), path);
    EXPECT_EQ(tracker->events[0].values.at(ICoreTracker::CORE_FORMAT_OPENED),
              Conf::IFormatFile::FORMAT_MP4);
    // A semicolon follows each ID, the last one included, so two streams give two semicolons and
    // no streams give none.
    EXPECT_EQ(tracker->events[0].values.at(ICoreTracker::CORE_STREAMS_FOUND), "mpeg4;aac;");
    EXPECT_EQ(tracker->events[1].values.at(ICoreTracker::CORE_STREAMS_FOUND), "");
    EXPECT_TRUE(tracker->exceptions.empty());
}

namespace {

// Writes each registration into one list as text, so the order across the three kinds of call can
// be checked. Creators and the factory are also kept, to be called later.
class RecordingRegistry : public IRegistry {
public:
    void RegisterParserCreator(const SP<IParserCreator>& creator) override {
        calls.push_back("creator");
        // This copy of the smart pointer keeps the creator alive once Registrator has returned.
        creators.push_back(creator);
    }
    void RegisterParserFactory(const std::string& implName, ParserFactory f) override {
        calls.push_back("factory " + implName);
        factory = f;
    }
    void RegisterDVDReaderFactory(DVDReaderFactory) override { calls.push_back("dvd reader"); }

    std::vector<std::string> calls;
    std::vector<SP<IParserCreator>> creators;
    ParserFactory factory = nullptr;
};

}  // namespace

TEST(Registration, RegistersFactoriesThenOneCreatorPerFormat) {
    RecordingRegistry registry;
    Registrator(&registry);

    const std::vector<std::string> formats = Conf::GetFormatList();
    // Two factory registrations plus one creator per format: three formats, for example, would
    // make five calls. The size is asserted first because calls[0] and calls[1] are read next.
    ASSERT_EQ(registry.calls.size(), 2 + formats.size());
    EXPECT_EQ(registry.calls[0], "dvd reader");
    EXPECT_EQ(registry.calls[1], "factory " + Conf::IFormatFile::PARSER_FFMPEG_IMPL);
    EXPECT_EQ(registry.factory, &CreateParserFF);
    ASSERT_EQ(registry.creators.size(), formats.size());
    for (size_t i = 0; i < formats.size(); ++i) {
        const SP<IParserCreator>& creator = registry.creators[i];
        // Creators must arrive in the order of the format list, since both are read with the same
        // index.
        EXPECT_EQ(creator->GetFormatName(), formats[i]);
        EXPECT_EQ(creator->GetImplName(), Conf::IFormatFile::PARSER_FFMPEG_IMPL);
        EXPECT_EQ(creator->GetImplId(), 0u);
        EXPECT_TRUE(creator->IsExist());
        // The registry holds the only reference.
        EXPECT_EQ(creator->GetRefCount(), 1);
    }

    // Any creator makes the same parser as the factory.
    ASSERT_FALSE(registry.creators.empty());
    const auto input = Core::DataInputFile::Create(test::GeneratedMedia("po_vp8_vorbis.mkv"));
    const SP<IParser> viaCreator = registry.creators.back()->Create(input, {}, nullptr);
    const SP<IParser> viaFactory = CreateParserFF(input, {}, nullptr);
    // The two parsers are separate objects, so they are compared by what they found in the same
    // input.
    EXPECT_EQ(viaCreator->GetStreamCount(), viaFactory->GetStreamCount());
    EXPECT_EQ(viaCreator->GetDuration(), viaFactory->GetDuration());
}

TEST(ParserObject, ReopenKeepsWhatTheFirstAnalysisFound) {
    const std::string path = test::GeneratedMedia("po_mpeg4_aac.mp4");
    const auto bytes = test::ReadFileBytes(path);
    // By path, and through the byte input, whose old I/O context must outlive the old
    // demuxer context (the sanitizer build checks that).
    const SP<Core::IDataInput> inputs[] = {
        Core::DataInputFile::Create(path),
        Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size())};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input->GetPath().empty() ? "byte input" : "path");
        const auto parser = OpenedParser::Open(input);
        // This pointer is good only until Reopen(), which replaces the context. That is why the
        // context is fetched anew afterwards.
        AVFormatContext* before = parser->Context();
        // The three planted values differ from what the file itself would give. Finding them after
        // Reopen() shows that they were carried over from the old context and not analysed again.
        before->duration = 1234567;
        before->streams[0]->avg_frame_rate = AVRational{7, 1};
        before->streams[1]->duration = 4242;

        parser->Reopen();
        const AVFormatContext* after = parser->Context();
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->nb_streams, 2u);
        EXPECT_EQ(after->duration, 1234567);
        // av_cmp_q returns 0 for equal ratios, so the check holds even if the fraction is stored
        // in another form, such as 14/2.
        EXPECT_EQ(av_cmp_q(after->streams[0]->avg_frame_rate, AVRational{7, 1}), 0);
        EXPECT_EQ(after->streams[1]->duration, 4242);
        EXPECT_EQ(parser->GetStreamCount(), 2u);
        EXPECT_EQ(parser->GetSize(), bytes.size());
    }
}
