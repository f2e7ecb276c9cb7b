// The DVD rules that need no disc: the path syntax, the subpicture table a title's
// navigation data gives (over navigation answers made up where real discs cannot show
// them), and the reassembly of subpicture units cut into program stream packets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/DVD/DVDRules.h"

using namespace Quilex;
using namespace Quilex::Proc;

TEST(DVDPath, SplitsDiscRootAndTitle) {
    struct Case {
        std::string path;
        std::string disc;
        std::string root;
        int title;
    };
    const std::vector<Case> cases = {
        {"dvd:///media/DISC:title=1", "/media/DISC", "/media/DISC", 1},
        {"junk before dvd:///media/DISC:title=3", "/media/DISC", "/media/DISC", 3},
        {"dvd:///media/DISC/VIDEO_TS:title=2", "/media/DISC/VIDEO_TS", "/media/DISC", 2},
        {"dvd:///media/DISC/video_ts/:title=2", "/media/DISC/video_ts", "/media/DISC", 2},
        {"dvd://C:\\DISC\\Video_TS\\:title=2", "C:\\DISC\\Video_TS", "C:\\DISC", 2},
        // One separator is dropped; the pattern's optional one takes the second.
        {"dvd:///media/DISC/VIDEO_TS//:title=1", "/media/DISC/VIDEO_TS/", "/media/DISC", 1},
        // The folder name alone has nothing above it.
        {"dvd://VIDEO_TS:title=1", "VIDEO_TS", "VIDEO_TS", 1},
        {"dvd:///media/DISC/", "/media/DISC", "/media/DISC", 0},
        {"dvd:///disc.iso:title=0", "/disc.iso", "/disc.iso", 0},
        {"dvd:///disc.iso:title=101", "/disc.iso", "/disc.iso", 0},
        {"dvd:///disc.iso:title=100", "/disc.iso", "/disc.iso", 100},
        {"dvd:///disc.iso:title=-1", "/disc.iso", "/disc.iso", 0},
        {"dvd:///disc.iso:title=", "/disc.iso", "/disc.iso", 0},
        {"dvd:///disc.iso:title= +7x", "/disc.iso", "/disc.iso", 7},
        {"dvd:///disc.iso:title=99999999999999999999", "/disc.iso", "/disc.iso", 0},
        {"dvd://", "", "", 0},
    };
    for (const Case& c : cases) {
        const std::optional<DVDPathParts> parts = ParseDVDPath(c.path);
        ASSERT_TRUE(parts) << c.path;
        EXPECT_EQ(parts->discPath, c.disc) << c.path;
        EXPECT_EQ(parts->rootPath, c.root) << c.path;
        EXPECT_EQ(parts->title, c.title) << c.path;
    }
}

TEST(DVDPath, RefusesPathsWithoutPrefixOrWithTooLongADiscPart) {
    EXPECT_FALSE(ParseDVDPath("/media/DISC:title=1"));
    EXPECT_FALSE(ParseDVDPath("dvd:/media/DISC:title=1"));
    const std::string longest(MAX_DVD_DISC_PART, 'a');
    EXPECT_TRUE(ParseDVDPath("dvd://" + longest));
    EXPECT_FALSE(ParseDVDPath("dvd://" + longest + "a"));
    EXPECT_FALSE(ParseDVDPath("dvd://" + std::string(1 << 20, '/') + ":title=1"));
}

namespace {

// Navigation answers for subpicture streams: stream -> (physical substream, language).
using Navigation = std::map<int, std::pair<int, uint16_t>>;

SubpictureTable TableFor(const Navigation& navigation) {
    return BuildSubpictureTable(
        [&](unsigned char s) {
            const auto found = navigation.find(s);
            return found == navigation.end() ? -1 : found->second.first;
        },
        [&](unsigned char s) {
            const auto found = navigation.find(s);
            return found == navigation.end() ? uint16_t{0} : found->second.second;
        });
}

constexpr uint16_t EN = ('e' << 8) | 'n';
constexpr uint16_t FR = ('f' << 8) | 'r';

}  // namespace

TEST(DVDSubpictures, TableMapsSubstreamsAndFillsGapsWithDuplicates) {
    // Streams 0 and 1 show substreams 2 and 5; substream 0 and 1 are not shown by any.
    const SubpictureTable table = TableFor({{0, {2, EN}}, {1, {5, FR}}, {7, {70, FR}}});
    EXPECT_FALSE(table[0].Used());
    EXPECT_FALSE(table[1].Used());
    EXPECT_EQ(table[2].spuStream, 0);
    EXPECT_EQ(table[2].language, EN);
    EXPECT_FALSE(table[2].duplicate);
    for (int k : {3, 4}) {
        EXPECT_EQ(table[k].spuStream, 0) << k;
        EXPECT_TRUE(table[k].duplicate) << k;
    }
    EXPECT_EQ(table[5].spuStream, 1);
    EXPECT_FALSE(table[5].duplicate);
    // Every entry after the last shown one copies it; a substream outside 0..63 is ignored.
    for (int k = 6; k < 64; ++k) {
        EXPECT_EQ(table[k].spuStream, 1) << k;
        EXPECT_EQ(table[k].language, FR) << k;
        EXPECT_TRUE(table[k].duplicate) << k;
    }
}

TEST(DVDSubpictures, DiscardsStreamsTheTitleDoesNotOffer) {
    const SubpictureTable table = TableFor({{0, {1, EN}}});
    struct Case {
        int id;
        bool discarded;
    };
    const std::vector<Case> cases = {
        {32, false},  // substream 0: before the first shown one, not a duplicate
        {33, false},  // shown by stream 0
        {34, true},   // a copy of 33
        {95, true},   // the last entry, a copy too
        {31, true},   // below the subpicture ids
        {96, true},   // above them
        {0x80, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSubpictureStreamDiscarded(c.id, table), c.discarded) << c.id;
    }
    // A navigation that shows no subpicture stream leaves every entry unused.
    const SubpictureTable none = TableFor({});
    for (const SubpictureEntry& entry : none) {
        EXPECT_FALSE(entry.Used());
    }
    EXPECT_FALSE(IsSubpictureStreamDiscarded(40, none));
}

namespace {

FF::PacketPtr Piece(const std::vector<uint8_t>& bytes, int64_t pts, int64_t pos) {
    FF::PacketPtr packet(av_packet_alloc());
    EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(bytes.size())), 0);
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = packet->dts = pts;
    packet->pos = pos;
    return packet;
}

// A subpicture unit of `size` bytes: its size in the first two bytes, then a pattern.
std::vector<uint8_t> Unit(size_t size) {
    std::vector<uint8_t> unit(size);
    unit[0] = static_cast<uint8_t>(size >> 8);
    unit[1] = static_cast<uint8_t>(size & 0xFF);
    for (size_t i = 2; i < size; ++i) {
        unit[i] = static_cast<uint8_t>(i * 7);
    }
    return unit;
}

}  // namespace

TEST(DVDSubpictures, AssemblerJoinsTheCutPiecesOfAUnit) {
    SubpictureAssembler assembler;
    const std::vector<uint8_t> unit = Unit(5000);
    // A whole unit passes at once.
    const std::vector<uint8_t> small = Unit(300);
    FF::PacketPtr whole = assembler.Push(Piece(small, 90000, 2048));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size, 300);

    // Pieces of 2000, 2000 and 1000 bytes; only the first has a timestamp.
    EXPECT_FALSE(assembler.Push(Piece({unit.begin(), unit.begin() + 2000}, 180000, 4096)));
    EXPECT_FALSE(
        assembler.Push(Piece({unit.begin() + 2000, unit.begin() + 4000}, AV_NOPTS_VALUE, 6144)));
    FF::PacketPtr joined =
        assembler.Push(Piece({unit.begin() + 4000, unit.end()}, AV_NOPTS_VALUE, 8192));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->pts, 180000);
    EXPECT_EQ(joined->pos, 4096);
    ASSERT_EQ(joined->size, 5000);
    EXPECT_EQ(std::memcmp(joined->data, unit.data(), unit.size()), 0);
    EXPECT_FALSE(assembler.Pending());

    // A new unit (a piece with a timestamp) while one is incomplete drops the incomplete one.
    EXPECT_FALSE(assembler.Push(Piece({unit.begin(), unit.begin() + 2000}, 270000, 0)));
    FF::PacketPtr next = assembler.Push(Piece(small, 360000, 0));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->pts, 360000);
    EXPECT_EQ(next->size, 300);

    // A seek forgets a unit in progress.
    EXPECT_FALSE(assembler.Push(Piece({unit.begin(), unit.begin() + 2000}, 450000, 0)));
    assembler.Reset();
    EXPECT_FALSE(assembler.Pending());
}
