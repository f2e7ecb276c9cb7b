// DVD titles opened through the parser factory, over the disc of tests/media/dvd.list:
// descriptions from the navigation data (checked against lsdvd), one continuous timeline
// across cells whose MPEG timestamps restart, packets that name their streams, seeking,
// and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/DVD/ParserDVD.h"
#include "dvd/DVDTestSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
using namespace test::dvd;

namespace {

std::string StringChild(const Core::Property& tree, const std::string& key) {
    const Core::Property* child = tree.FindChild(key);
    return child ? child->GetString() : std::string();
}

// What a title looks like from outside: duration, and per stream its type and language.
struct TitleView {
    avTime duration = 0;
    std::vector<std::pair<MediaType, std::string>> streams;
    bool operator==(const TitleView&) const = default;
};

TitleView ViewOf(const std::string& path) {
    const SP<IParser> parser = OpenTitle(path);
    TitleView view{parser->GetDuration(), {}};
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        const SP<const Conf::IFormatCodec> description = parser->GetStreamExtInfo(i);
        view.streams.emplace_back(
            parser->GetStreamType(i),
            description ? StringChild(description->Properties(), Conf::IFormatCodec::TAG_LANGUAGE)
                        : std::string());
    }
    return view;
}

std::vector<std::string> LanguagesOfType(const TitleView& view, MediaType type) {
    std::vector<std::string> languages;
    for (const auto& [streamType, language] : view.streams) {
        if (streamType == type) {
            languages.push_back(language);
        }
    }
    return languages;
}

std::map<AVMediaType, int> PlainPacketCounts(const std::string& file) {
    std::map<AVMediaType, int> counts;
    AVFormatContext* raw = nullptr;
    EXPECT_EQ(avformat_open_input(&raw, file.c_str(), nullptr, nullptr), 0) << file;
    FF::InputContextPtr context(raw);
    if (!context) {
        return counts;
    }
    avformat_find_stream_info(context.get(), nullptr);
    FF::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        ++counts[context->streams[packet->stream_index]->codecpar->codec_type];
        av_packet_unref(packet.get());
    }
    return counts;
}

AVMediaType TypeOf(MediaType type) {
    switch (type) {
        case MEDIA_TYPE_VIDEO:
            return AVMEDIA_TYPE_VIDEO;
        case MEDIA_TYPE_AUDIO:
            return AVMEDIA_TYPE_AUDIO;
        case MEDIA_TYPE_SUBTITLE:
        case MEDIA_TYPE_TEXT_SUBTITLE:
            return AVMEDIA_TYPE_SUBTITLE;
        default:
            return AVMEDIA_TYPE_DATA;
    }
}

// True when the payload's first bytes are what the stream's codec starts a packet with.
bool PayloadFitsStream(const Packet& packet, const std::string& codec) {
    const std::vector<uint8_t>& h = packet.head;
    if (codec == "mpeg2video") {
        return h.size() >= 3 && h[0] == 0 && h[1] == 0 && h[2] == 1;
    }
    if (codec == "ac3") {
        return h.size() >= 2 && h[0] == 0x0B && h[1] == 0x77;
    }
    if (codec == "dvd_subtitle") {
        return h.size() >= 2 && ((h[0] << 8) | h[1]) == packet.size;
    }
    return true;
}

class DVDTitle : public ::testing::Test {
protected:
    void SetUp() override {
        m_disc = DiscFolder();
        ASSERT_FALSE(m_disc.empty());
    }
    std::string m_disc;
};

}  // namespace

TEST_F(DVDTitle, DescribesWhatTheNavigationKnowsAsLsdvdDoes) {
    const std::vector<LsdvdTitle> lsdvd = ListWithLsdvd(m_disc);
    ASSERT_EQ(lsdvd.size(), 3u);
    for (int title = 1; title <= 3; ++title) {
        SCOPED_TRACE(title);
        const TitleView view = ViewOf(TitlePath(m_disc, title));
        EXPECT_NEAR(view.duration, lsdvd[title - 1].duration, ONE_SECOND / 2);
        // lsdvd lists the title set's audio tracks; title 2 carries only the first.
        const std::vector<std::string> audio = LanguagesOfType(view, MEDIA_TYPE_AUDIO);
        ASSERT_LE(audio.size(), lsdvd[title - 1].audioLanguages.size());
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i], lsdvd[title - 1].audioLanguages[i]);
        }
        EXPECT_EQ(LanguagesOfType(view, MEDIA_TYPE_VIDEO).size(), 1u);
    }
    const TitleView first = ViewOf(TitlePath(m_disc, 1));
    EXPECT_EQ(LanguagesOfType(first, MEDIA_TYPE_AUDIO), (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(LanguagesOfType(first, MEDIA_TYPE_SUBTITLE), (std::vector<std::string>{"en", "fr"}));
    EXPECT_EQ(LanguagesOfType(ViewOf(TitlePath(m_disc, 3)), MEDIA_TYPE_AUDIO),
              (std::vector<std::string>{"fr"}));
}

TEST_F(DVDTitle, FolderItsParentAndTheImageGiveTheSameTitles) {
    const std::string image = DiscImage();
    ASSERT_FALSE(image.empty());
    for (int title = 1; title <= 3; ++title) {
        SCOPED_TRACE(title);
        const TitleView folder = ViewOf(TitlePath(m_disc, title));
        EXPECT_EQ(ViewOf(TitlePath(m_disc + "/VIDEO_TS", title)), folder);
        EXPECT_EQ(ViewOf(TitlePath(m_disc + "/VIDEO_TS/", title)), folder);
        EXPECT_EQ(ViewOf(TitlePath(image, title)), folder);
    }
    // An image has a volume name: it becomes the title string.
    const SP<IParser> parser = OpenTitle(TitlePath(image, 1));
    EXPECT_EQ(StringChild(parser->GetFormatFile()->Properties(), Conf::IFormatFile::TAG_TITLE),
              "QUILEX_TEST");
}

TEST_F(DVDTitle, CompletesAudioFromTheNavigation) {
    const SP<IParser> parser = OpenTitle(TitlePath(m_disc, 1));
    int audio = 0;
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        if (parser->GetStreamType(i) != MEDIA_TYPE_AUDIO) {
            continue;
        }
        ++audio;
        const SP<const Conf::IFormatCodec> description = parser->GetStreamExtInfo(i);
        const auto* codec = dynamic_cast<const Conf::IFormatCodecAudio*>(description.get());
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->Properties().FindChild(Conf::IFormatCodecAudio::TAG_CHANNELS)->GetInt(),
                  2);
        EXPECT_EQ(codec->Properties().FindChild(Conf::IFormatCodecAudio::TAG_SAMPLE_RATE)->GetInt(),
                  48000);
    }
    EXPECT_EQ(audio, 2);
}

TEST_F(DVDTitle, TimelineIsContinuousAcrossCellsWhoseTimestampsRestart) {
    // Title 1's two cells were authored from two program streams that both start near
    // 0.5 s: the MPEG timestamps jump back by 4 s in the middle of the title.
    const SP<IParser> parser = OpenTitle(TitlePath(m_disc, 1));
    const std::vector<Packet> packets = ReadAll(*parser);
    std::map<unsigned, avTime> lastDts;
    std::map<unsigned, avTime> firstDts;
    for (const Packet& p : packets) {
        if (p.dts == AV_NOPTS_VALUE) {
            continue;
        }
        const MediaType type = parser->GetStreamType(p.stream);
        if (lastDts.count(p.stream)) {
            EXPECT_GT(p.dts, lastDts[p.stream]) << "stream " << p.stream;
            if (type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO) {
                EXPECT_LT(p.dts - lastDts[p.stream], ONE_SECOND / 5) << "stream " << p.stream;
            }
        } else {
            firstDts[p.stream] = p.dts;
        }
        lastDts[p.stream] = p.dts;
    }
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        const MediaType type = parser->GetStreamType(i);
        if (type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO) {
            EXPECT_LT(firstDts[i], ONE_SECOND) << i;
            EXPECT_NEAR(lastDts[i], 8 * ONE_SECOND, ONE_SECOND / 2) << i;
        }
    }
    // The subpictures of the second cell (shown 1 s into it) come 4 s after the start of
    // the cell, not at the restarted MPEG time.
    std::vector<avTime> subpictures;
    for (const Packet& p : packets) {
        if (parser->GetStreamType(p.stream) == MEDIA_TYPE_SUBTITLE) {
            subpictures.push_back(p.pts);
        }
    }
    std::sort(subpictures.begin(), subpictures.end());
    ASSERT_EQ(subpictures.size(), 4u);
    EXPECT_NEAR(subpictures[0], 1500000, ONE_SECOND / 4);
    EXPECT_NEAR(subpictures[1], 2500000, ONE_SECOND / 4);
    EXPECT_NEAR(subpictures[2], 5000000, ONE_SECOND / 4);
    EXPECT_NEAR(subpictures[3], 5000000, ONE_SECOND / 4);
}

TEST_F(DVDTitle, DeliversThePacketsOfTheProgramStreamsItWasAuthoredFrom) {
    struct Case {
        int title;
        std::vector<std::string> sources;
    };
    const std::vector<Case> cases = {
        {1, {"dvd_a1_sub.mpg", "dvd_a2_sub.mpg"}}, {2, {"dvd_b_sub.mpg"}}, {3, {"dvd_c.mpg"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::map<AVMediaType, int> expected;
        for (const std::string& source : c.sources) {
            for (const auto& [type, count] : PlainPacketCounts(test::GeneratedMedia(source))) {
                expected[type] += count;
            }
        }
        const SP<IParser> parser = OpenTitle(TitlePath(m_disc, c.title));
        std::map<AVMediaType, int> counted;
        for (const Packet& p : ReadAll(*parser)) {
            ++counted[TypeOf(parser->GetStreamType(p.stream))];
        }
        for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
            EXPECT_EQ(counted[type], expected[type]) << av_get_media_type_string(type);
        }
    }
}

TEST_F(DVDTitle, PacketsNameTheStreamTheyBelongToAlsoAfterSeeks) {
    // The third disc's title has a subpicture stream its navigation does not offer, met
    // before the offered ones: discarding it moves the streams behind it.
    const std::string extra = DiscFolder("dvd_extra_sub_disc");
    for (const auto& [disc, title] :
         std::vector<std::pair<std::string, int>>{{m_disc, 1}, {m_disc, 2}, {extra, 1}}) {
        SCOPED_TRACE(disc + " title " + std::to_string(title));
        const SP<IParser> parser = OpenTitle(TitlePath(disc, title));
        std::vector<std::string> codecs;
        for (Index i = 0; i < parser->GetStreamCount(); ++i) {
            const SP<const Conf::IFormatCodec> d = parser->GetStreamExtInfo(i);
            codecs.push_back(d ? StringChild(d->Properties(), Conf::IFormatCodec::TAG_CODEC_ID)
                               : std::string());
        }
        // The first packet of a stream after a byte seek may be the rest of a frame.
        const auto check = [&](const std::vector<Packet>& packets, bool afterSeek) {
            std::set<unsigned> seen;
            for (const Packet& p : packets) {
                ASSERT_LT(p.stream, codecs.size());
                if (seen.insert(p.stream).second && afterSeek) {
                    continue;
                }
                EXPECT_TRUE(PayloadFitsStream(p, codecs[p.stream]))
                    << "stream " << p.stream << " (" << codecs[p.stream] << ") size " << p.size;
            }
        };
        check(ReadAll(*parser), false);
        parser->Seek(parser->GetSeekStream(), 3 * ONE_SECOND);
        check(ReadAll(*parser), true);
        parser->Seek(parser->GetSeekStream(), 0);
        check(ReadAll(*parser, 200), false);
    }
}

TEST_F(DVDTitle, SubpictureUnitsOfStreamsProbingDidNotMeetArriveWhole) {
    // Title 2's only subpicture shows at 9 s, after what stream probing reads: the parser
    // adds its stream from the navigation data. The unit is several packets long.
    const SP<IParser> parser = OpenTitle(TitlePath(m_disc, 2));
    std::vector<Index> subtitles;
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        if (parser->GetStreamType(i) == MEDIA_TYPE_SUBTITLE) {
            subtitles.push_back(i);
        }
    }
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_EQ(StringChild(parser->GetStreamExtInfo(subtitles[0])->Properties(),
                          Conf::IFormatCodec::TAG_LANGUAGE),
              "en");
    std::vector<Packet> units;
    for (const Packet& p : ReadAll(*parser)) {
        if (p.stream == subtitles[0]) {
            units.push_back(p);
        }
    }
    ASSERT_EQ(units.size(), 1u);
    EXPECT_GT(units[0].size, 2048);
    EXPECT_TRUE(PayloadFitsStream(units[0], "dvd_subtitle"));
    EXPECT_NEAR(units[0].pts, 9 * ONE_SECOND, ONE_SECOND / 4);
}

// Title 1's second cell restarts its MPEG timestamps. A seek that needed a second try
// there once delivered that try's first timed packet on the MPEG clock, unrebased, and then
// fell back to the title's start.
TEST_F(DVDTitle, SeeksLandWithinThreeSecondsBeforeTheTarget) {
    const std::string image = DiscImage();
    for (const std::string& disc : {m_disc, image}) {
        for (const auto& [title, target] :
             std::vector<std::pair<int, avTime>>{{1, 2 * ONE_SECOND},
                                                 {1, 4500000},  // just into the second cell
                                                 {1, 5 * ONE_SECOND},
                                                 {1, 7500000},
                                                 {1, 8 * ONE_SECOND},  // the title's end
                                                 {2, 8 * ONE_SECOND}}) {
            SCOPED_TRACE(disc + " title " + std::to_string(title) + " at " +
                         std::to_string(target));
            const SP<IParser> parser = OpenTitle(TitlePath(disc, title));
            parser->Seek(parser->GetSeekStream(), target);
            avTime landed = AV_NOPTS_VALUE;
            while (const SP<IDataPacket> packet = parser->Read()) {
                if ((landed = packet->GetPacketTime()) != AV_NOPTS_VALUE) {
                    break;
                }
            }
            EXPECT_LE(landed, target);
            EXPECT_GE(landed, target - 3 * ONE_SECOND);
        }
    }
}

TEST_F(DVDTitle, SeekToZeroReturnsToTheFirstPacket) {
    const SP<IParser> parser = OpenTitle(TitlePath(m_disc, 1));
    const std::vector<Packet> start = ReadAll(*parser, 20);
    ReadAll(*parser, 500);
    parser->Seek(parser->GetSeekStream(), 5 * ONE_SECOND);  // leaves a packet pending
    parser->Seek(parser->GetSeekStream(), 0);
    const std::vector<Packet> again = ReadAll(*parser, 20);
    ASSERT_EQ(again.size(), start.size());
    for (size_t i = 0; i < start.size(); ++i) {
        EXPECT_EQ(again[i].stream, start[i].stream) << i;
        EXPECT_EQ(again[i].dts, start[i].dts) << i;
        EXPECT_EQ(again[i].size, start[i].size) << i;
    }
}

TEST_F(DVDTitle, RefusesBadSeeks) {
    const SP<IParser> parser = OpenTitle(TitlePath(m_disc, 1));
    EXPECT_EQ(test::RaisedDescription([&] { parser->Seek(parser->GetStreamCount(), -1); }),
              "Seek error: invalid seek time position");
    EXPECT_EQ(test::RaisedDescription([&] { parser->Seek(parser->GetStreamCount(), 0); }),
              "Seek error: invalid seek stream index");
    // Like a file's seek errors, they name the source and the stream.
    const auto refused = test::Raised<Quilex::Proc::ParserException>(
        [&] { parser->Seek(parser->GetStreamCount(), 0); });
    ASSERT_TRUE(refused);
    const std::string* path = boost::get_error_info<Quilex::Core::TagFilename>(*refused);
    const unsigned* stream = boost::get_error_info<Quilex::Proc::TagStreamIndex>(*refused);
    ASSERT_TRUE(path && stream);
    EXPECT_EQ(*path, TitlePath(m_disc, 1));
    EXPECT_EQ(*stream, parser->GetStreamCount());
}

TEST_F(DVDTitle, RefusesWhatIsNoTitleOfADisc) {
    const std::string damaged = DiscFolder("dvd_damaged");
    const std::string withoutVobs = DiscFolder("dvd_novobs");
    const std::string media = test::GeneratedMediaDir();
    // A path of 3000 bytes in all, most of it the disc part.
    const std::string longPath = "dvd:///" + std::string(3000 - 15, 'a') + ":title=1";
    ASSERT_EQ(longPath.size(), 3000u);
    struct Case {
        std::string path;
        std::string description;
        std::optional<int> code;
    };
    const std::vector<Case> cases = {
        {TitlePath(m_disc, 0), "Can't open title", TE_CANT_OPEN_FILE},
        {"dvd://" + m_disc + ":title=", "Can't open title", TE_CANT_OPEN_FILE},
        {"dvd://" + m_disc + ":title=x", "Can't open title", TE_CANT_OPEN_FILE},
        {TitlePath(m_disc, -1), "Can't open title", TE_CANT_OPEN_FILE},
        {TitlePath(m_disc, 101), "Can't open title", TE_CANT_OPEN_FILE},
        {TitlePath(m_disc, 4), "Can't open title", TE_CANT_OPEN_FILE},
        {"dvd://" + m_disc,
         "Invalid dvd path. Path must contain title, for instance: 'dvd://path_to_dvd:title=1'",
         TE_CANT_OPEN_FILE},
        {"dvd://" + std::string(2049, '/') + ":title=1", "Incorrect format of path",
         TE_CANT_OPEN_FILE},
        {longPath, "Incorrect format of path", TE_CANT_OPEN_FILE},
        {TitlePath(damaged, 1), "Can't open DVD", TE_CANT_OPEN_FILE},
        {TitlePath(media, 1), "Can't open DVD", TE_CANT_OPEN_FILE},  // no VIDEO_TS there
        {TitlePath(media + "/absent", 1), "Can't open DVD", TE_CANT_OPEN_FILE},
        {TitlePath(withoutVobs, 1), "Can't open title", TE_CANT_OPEN_FILE},
        {TitlePath(withoutVobs, 3), "Can't open title", TE_CANT_OPEN_FILE},
    };
    for (const Case& c : cases) {
        const Refusal refusal = RefusalOf(c.path);
        EXPECT_EQ(refusal.description, c.description) << c.path.substr(0, 80);
        EXPECT_EQ(refusal.code, c.code) << c.path.substr(0, 80);
    }
}

// A VOB cut in the middle of a sector: its title ends early, in order, with the packets
// up to the cut; the title of the other title set is untouched.
TEST_F(DVDTitle, TruncatedVobEndsItsTitleEarly) {
    const std::string truncated = DiscFolder("dvd_truncated");
    ASSERT_FALSE(truncated.empty());
    const auto whole = OpenTitle(TitlePath(m_disc, 1));
    const auto cut = OpenTitle(TitlePath(truncated, 1));
    const size_t wholeCount = ReadAll(*whole).size();
    std::vector<Packet> cutPackets;
    EXPECT_NO_THROW(cutPackets = ReadAll(*cut));
    EXPECT_GT(cutPackets.size(), 0u);
    EXPECT_LT(cutPackets.size(), wholeCount);
    EXPECT_EQ(cut->Read(), nullptr) << "the end stays the end";

    EXPECT_EQ(ReadAll(*OpenTitle(TitlePath(truncated, 3))).size(),
              ReadAll(*OpenTitle(TitlePath(m_disc, 3))).size());
}

TEST_F(DVDTitle, ReopeningTheCurrentTitleStartsItAgain) {
    const auto context = AVFormatContextInputDVD::OpenDVD(ioPath(TitlePath(m_disc, 1)));
    std::vector<Packet> first;
    {
        const SP<IParser> parser = ParserDVD::Create(context);
        first = ReadAll(*parser, 50);
        ReadAll(*parser, 300);  // the title's byte stream moves on
    }
    context->OpenTitle(1);
    const SP<IParser> parser = ParserDVD::Create(context);
    const std::vector<Packet> again = ReadAll(*parser, 50);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].dts, first[i].dts) << i;
        EXPECT_EQ(again[i].size, first[i].size) << i;
    }
    // Closing the title leaves the disc open, and no title to parse.
    context->CloseTitle();
    EXPECT_FALSE(context->Get());
    EXPECT_TRUE(context->GetContextDVD());
    EXPECT_EQ(test::RaisedDescription([&] { ParserDVD::Create(context); }), "Can't open title");
}

// A title is read from the disc navigation alone: its demuxer reaches no protocol and
// opens no stream of its own.
TEST_F(DVDTitle, TitleDemuxerReadsOnlyTheDisc) {
    const auto context = AVFormatContextInputDVD::OpenDVD(ioPath(TitlePath(m_disc, 1)));
    ASSERT_TRUE(context->Get());
    ASSERT_NE(context->Get()->protocol_whitelist, nullptr);
    EXPECT_STREQ(context->Get()->protocol_whitelist, "");
    AVIOContext* other = nullptr;
    EXPECT_LT(
        context->Get()->io_open(context->Get(), &other, (m_disc + "/VIDEO_TS/VTS_01_1.VOB").c_str(),
                                AVIO_FLAG_READ, nullptr),
        0);
    EXPECT_EQ(other, nullptr);
}

TEST_F(DVDTitle, PacketsKeepTheirTimesAfterASeekWithinTheNavigationClocksGrain) {
    // After a seek the timeline is taken from the navigation clock, which moves once per
    // VOBU and runs ahead of the demuxer by what it has buffered: times may differ from a
    // plain read's by a fraction of a second, never by a cell's length.
    for (const auto& [title, target] : std::vector<std::pair<int, avTime>>{
             {1, 2 * ONE_SECOND}, {1, 6 * ONE_SECOND}, {2, 5 * ONE_SECOND}}) {
        SCOPED_TRACE(std::to_string(title) + " at " + std::to_string(target));
        const SP<IParser> parser = OpenTitle(TitlePath(m_disc, title));
        const Index video = parser->GetSeekStream();
        // Video packets are told apart by their size and the size of the next one.
        std::vector<Packet> plain;
        for (const Packet& p : ReadAll(*parser)) {
            if (p.stream == video) {
                plain.push_back(p);
            }
        }
        std::map<std::pair<int32_t, int32_t>, avTime> timeOf;
        for (size_t i = 0; i + 1 < plain.size(); ++i) {
            timeOf[{plain[i].size, plain[i + 1].size}] = plain[i].dts;
        }
        parser->Seek(video, target);
        std::vector<Packet> seeked;
        for (const Packet& p : ReadAll(*parser)) {
            if (p.stream == video && seeked.size() < 12) {
                seeked.push_back(p);
            }
        }
        int compared = 0;
        for (size_t i = 1; i + 1 < seeked.size(); ++i) {
            const auto it = timeOf.find({seeked[i].size, seeked[i + 1].size});
            if (it != timeOf.end()) {
                EXPECT_NEAR(seeked[i].dts, it->second, ONE_SECOND) << i;
                ++compared;
            }
        }
        EXPECT_GT(compared, 5);
    }
}

TEST_F(DVDTitle, DiscardsTheSubpictureStreamTheNavigationDoesNotOffer) {
    const std::string disc = DiscFolder("dvd_extra_sub_disc");
    const SP<IParser> parser = OpenTitle(TitlePath(disc, 1));
    const TitleView view = ViewOf(TitlePath(disc, 1));
    EXPECT_EQ(LanguagesOfType(view, MEDIA_TYPE_SUBTITLE), (std::vector<std::string>{"en", "fr"}));
    std::vector<int64_t> ids;
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        const SP<const Conf::IFormatCodec> d = parser->GetStreamExtInfo(i);
        const Core::Property* id = d ? d->Properties().FindChild("stream_id") : nullptr;
        ids.push_back(id ? id->GetInt() : -1);
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x22), 0);
    // Every packet of the offered subpicture streams arrives, none of the discarded one.
    int expected = 0;
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, test::GeneratedMedia("dvd_extra_sub.mpg").c_str(), nullptr,
                                  nullptr),
              0);
    FF::InputContextPtr plain(raw);
    avformat_find_stream_info(plain.get(), nullptr);
    FF::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(plain.get(), packet.get()) >= 0) {
        const int id = plain->streams[packet->stream_index]->id;
        expected += id == 0x20 || id == 0x21;
        av_packet_unref(packet.get());
    }
    int delivered = 0;
    for (const Packet& p : ReadAll(*parser)) {
        delivered += parser->GetStreamType(p.stream) == MEDIA_TYPE_SUBTITLE;
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_GT(expected, 0);
}
