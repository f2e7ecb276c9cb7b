// VOB chapter detection: the chapter lists a DVD program stream is cut into, seen from
// a parser subclass (the lists are internal; what the host sees is the timeline tested
// in read_timeline_test.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Host/Core/RefCount.h"
#include "parser/ParserSupport.h"

using namespace test;
using Quilex::Proc::ParserFF;
using test::GeneratedMedia;

namespace {

class ChapterParser : public ParserFF {
public:
    ChapterParser() : ParserFF(nullptr) {}
    void OpenFile(const std::string& path,
                  const Quilex::Proc::SettingsParser& settings = Quilex::Proc::SettingsParser()) {
        Open(Quilex::Core::DataInputFile::Create(path), settings);
    }
    bool DurationEstimated() const {
        return GetFormatFile()->Properties().ChildExists(
            Quilex::Conf::IFormatFile::TAG_DURATION_ESTIMATED);
    }
    // The chapters of every stream the detection scanned, as a copy.
    std::map<unsigned, std::vector<vobChapter>> Chapters() const {
        std::map<unsigned, std::vector<vobChapter>> chapters;
        for (unsigned i = 0; i < m_streams.size(); ++i) {
            if (m_streams[i].vobChapters) {
                chapters[i] = *m_streams[i].vobChapters;
            }
        }
        return chapters;
    }
    int ChapterStream() const { return m_chapterStream; }
    // The chapters each stream's scan finds when it runs alone, one stream after the other.
    std::map<unsigned, std::vector<vobChapter>> ScanEachStreamAlone() {
        const auto streams = Chapters();
        for (auto& state : m_streams) {
            state.vobChapters.reset();
        }
        std::vector<long long> durations;
        for (const auto& [stream, chapters] : streams) {
            EXPECT_TRUE(DetectVOBChapters(stream, durations)) << "stream " << stream;
        }
        return Chapters();
    }
};

SP<ChapterParser> OpenChapters(const std::string& name) {
    auto parser = Quilex::MakeRef<ChapterParser>();
    parser->OpenFile(GeneratedMedia(name));
    return parser;
}

constexpr int64_t TICKS = 90000;  // MPEG program stream clock

int64_t Length(const ParserFF::vobChapter& c) { return c.endPts - c.startPts; }

// Chapters tile the file from byte 0 to its end.
void ExpectTiling(const std::vector<ParserFF::vobChapter>& chapters, int64_t size) {
    ASSERT_FALSE(chapters.empty());
    EXPECT_EQ(chapters.front().startPos, 0);
    EXPECT_EQ(chapters.back().endPos, size);
    for (size_t k = 1; k < chapters.size(); ++k) {
        EXPECT_EQ(chapters[k].startPos, chapters[k - 1].endPos + 1) << "chapter " << k;
    }
}

// Each chapter's shift puts its start right after the end of the ones before, the first
// at 0.
void ExpectChainedShifts(const std::vector<ParserFF::vobChapter>& chapters) {
    ASSERT_FALSE(chapters.empty());
    EXPECT_EQ(chapters.front().shift, -chapters.front().startPts);
    for (size_t k = 1; k < chapters.size(); ++k) {
        EXPECT_EQ(chapters[k].shift + chapters[k].startPts,
                  chapters[k - 1].shift + chapters[k - 1].endPts)
            << "chapter " << k;
    }
}

}  // namespace

TEST(VOBChapters, CellWithoutJumpsIsOneChapter) {
    auto parser = OpenChapters("read_cell1.vob");
    ASSERT_EQ(parser->Chapters().size(), 2u);  // video and audio; the navigation stream has none
    const unsigned video = static_cast<unsigned>(parser->ChapterStream());
    ASSERT_EQ(parser->GetStreamType(video), Quilex::MEDIA_TYPE_VIDEO);
    const auto videoChapters = parser->Chapters().at(video);
    ExpectChainedShifts(videoChapters);
    for (const auto& [stream, chapters] : parser->Chapters()) {
        SCOPED_TRACE(stream);
        ASSERT_EQ(chapters.size(), 1u);
        ExpectTiling(chapters, static_cast<int64_t>(parser->GetSize()));
        // The audio keeps its offset to the video: both move by the video's shift.
        EXPECT_EQ(chapters[0].shift, videoChapters[0].shift);
    }
}

TEST(VOBChapters, RestartingTimestampsStartASecondChapter) {
    // Cells of 13 and 12 s jump back by more than the discontinuity threshold; cells of 5
    // and 4 s by less, which is still a restart: only a forward jump must be that large.
    struct Cells {
        const char* file;
        const char* firstCell;
        int64_t firstSeconds, secondSeconds;
    };
    for (const Cells& c : {Cells{"read_two_cells.vob", "read_cell1.vob", 13, 12},
                           Cells{"rw_short_cells.vob", "rw_cell5.vob", 5, 4}}) {
        SCOPED_TRACE(c.file);
        auto parser = OpenChapters(c.file);
        const unsigned video = static_cast<unsigned>(parser->ChapterStream());
        ASSERT_EQ(parser->GetStreamType(video), Quilex::MEDIA_TYPE_VIDEO);
        const auto firstCellSize =
            static_cast<int64_t>(std::filesystem::file_size(GeneratedMedia(c.firstCell)));

        const auto videoChapters = parser->Chapters().at(video);
        ExpectChainedShifts(videoChapters);
        for (const auto& [stream, chapters] : parser->Chapters()) {
            SCOPED_TRACE(stream);
            ASSERT_EQ(chapters.size(), 2u);
            ExpectTiling(chapters, static_cast<int64_t>(parser->GetSize()));
            EXPECT_GE(chapters[1].startPos, firstCellSize);
            EXPECT_LT(chapters[1].startPos, firstCellSize + 32768);
            // A chapter ends with its last timed packet (the muxer leaves most video
            // packets without a pts; their dts still counts).
            EXPECT_NEAR(Length(chapters[0]), c.firstSeconds * TICKS, TICKS / 2);
            EXPECT_NEAR(Length(chapters[1]), c.secondSeconds * TICKS, TICKS / 2);
            // Audio of a cell stays on the video's timeline.
            EXPECT_EQ(chapters[0].shift, videoChapters[0].shift);
            EXPECT_EQ(chapters[1].shift, videoChapters[1].shift);
        }
        EXPECT_NEAR(parser->GetDuration(), (c.firstSeconds + c.secondSeconds) * ONE_SECOND,
                    ONE_SECOND / 2);
    }
}

TEST(VOBChapters, ChapterBeyondTheScanLimitIsFoundByItsByteRate) {
    // 45 s at 8 Mbit/s (46 MB) before the jump: the scan gives up after 20 MB, probes
    // ahead in 10 MB steps while the rate holds, and finds the jump from the last probe.
    auto parser = OpenChapters("read_long_two_cells.vob");
    const unsigned video = static_cast<unsigned>(parser->ChapterStream());
    const auto chapters = parser->Chapters().at(video);
    ASSERT_EQ(chapters.size(), 2u);
    ExpectTiling(chapters, static_cast<int64_t>(parser->GetSize()));
    ExpectChainedShifts(chapters);
    // The second cell is read_cell2.vob.
    const auto secondCellSize =
        static_cast<int64_t>(std::filesystem::file_size(GeneratedMedia("read_cell2.vob")));
    const auto firstCellSize = static_cast<int64_t>(parser->GetSize()) - secondCellSize;
    EXPECT_GE(chapters[1].startPos, firstCellSize);
    EXPECT_LT(chapters[1].startPos, firstCellSize + 32768);
    EXPECT_NEAR(Length(chapters[0]), 45 * TICKS, TICKS / 2);
    EXPECT_NEAR(Length(chapters[1]), 12 * TICKS, TICKS / 2);
    EXPECT_NEAR(parser->GetDuration(), 57 * ONE_SECOND, ONE_SECOND / 4);
}

TEST(VOBChapters, StreamsScannedTogetherAreCutAsWhenScannedAlone) {
    // The streams share one pass over the file; none may see another's packets or miss
    // its own, short chapters and long ones (probed by byte rate) alike.
    for (const char* name : {"read_two_cells.vob", "read_long_two_cells.vob"}) {
        SCOPED_TRACE(name);
        auto parser = OpenChapters(name);
        const auto together = parser->Chapters();
        const unsigned video = static_cast<unsigned>(parser->ChapterStream());
        const auto alone = parser->ScanEachStreamAlone();
        ASSERT_EQ(alone.size(), together.size());
        for (const auto& [stream, chapters] : together) {
            SCOPED_TRACE(stream);
            const auto& own = alone.at(stream);
            ASSERT_EQ(own.size(), chapters.size());
            for (size_t k = 0; k < chapters.size(); ++k) {
                EXPECT_EQ(own[k].startPts, chapters[k].startPts) << "chapter " << k;
                EXPECT_EQ(own[k].endPts, chapters[k].endPts) << "chapter " << k;
                EXPECT_EQ(own[k].startPos, chapters[k].startPos) << "chapter " << k;
                EXPECT_EQ(own[k].endPos, chapters[k].endPos) << "chapter " << k;
                // Audio shifts follow the video's only after all streams are scanned.
                if (stream == video) {
                    EXPECT_EQ(own[k].shift, chapters[k].shift) << "chapter " << k;
                }
            }
        }
    }
}

TEST(VOBChapters, ScanStoppedByTheOpenBudgetKeepsTheChaptersFoundAndEstimatesTheRest) {
    // Sixteen cells of 13 and 12 s, each starting its timestamps again: 200 s in 3.5 MB.
    const std::string path =
        ::testing::TempDir() + "quilex-sixteen-cells-" + std::to_string(::getpid()) + ".vob";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 8; ++i) {
            for (const char* cell : {"read_cell1.vob", "read_cell2.vob"}) {
                std::ifstream in(GeneratedMedia(cell), std::ios::binary);
                out << in.rdbuf();
            }
        }
    }
    auto whole = Quilex::MakeRef<ChapterParser>();
    whole->OpenFile(path);
    Quilex::Proc::SettingsParser settings;
    settings.maxOpenBytes = 2000000;  // stream probing reads about a third of it
    auto budgeted = Quilex::MakeRef<ChapterParser>();
    budgeted->OpenFile(path, settings);
    std::filesystem::remove(path);

    EXPECT_FALSE(whole->DurationEstimated());
    EXPECT_TRUE(budgeted->DurationEstimated());
    const unsigned video = static_cast<unsigned>(whole->ChapterStream());
    const auto all = whole->Chapters().at(video);
    ASSERT_EQ(all.size(), 16u);
    const auto found = budgeted->Chapters().at(video);
    ASSERT_GE(found.size(), 2u);
    ASSERT_LT(found.size(), all.size());
    // The chapters before the stop are those of the whole scan; the last one found
    // reaches to the end of the file, so that every packet has a shift.
    ExpectTiling(found, static_cast<int64_t>(budgeted->GetSize()));
    for (size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(found[k].startPts, all[k].startPts);
        EXPECT_EQ(found[k].startPos, all[k].startPos);
        EXPECT_EQ(found[k].shift, all[k].shift);
        if (k + 1 < found.size()) {
            EXPECT_EQ(found[k].endPts, all[k].endPts);
            EXPECT_EQ(found[k].endPos, all[k].endPos);
        }
    }
    // The cells' byte rates are alike: the share read stands for the whole.
    EXPECT_NEAR(budgeted->GetDuration(), whole->GetDuration(), whole->GetDuration() / 20);
    EXPECT_TRUE(budgeted->Read()) << "packets are read from the start all the same";
}
