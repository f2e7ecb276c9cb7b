#pragma once
// The rules of the DVD sources that need no disc: the DVD path syntax, the table that
// maps the program stream's subpicture substreams to the title's subpicture streams, and
// the reassembly of subpicture units that arrive cut into program stream packets.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Host/FFmpeg/Owners.h"

namespace Quilex::Proc {

// What a DVD path names. For "dvd:///media/DISC/VIDEO_TS/:title=2":
// discPath "/media/DISC/VIDEO_TS", rootPath "/media/DISC", title 2.
struct DVDPathParts {
    std::string discPath;  // the disc part without the title, one trailing separator dropped
    // The folder that holds VIDEO_TS when the disc path names that folder, else the disc
    // path itself.
    std::string rootPath;
    int title = 0;  // 1..100; 0 = no title (absent, not a number, negative or above 100)
};

// The longest disc part (the text after the path prefix) a DVD path may have, in bytes.
constexpr size_t MAX_DVD_DISC_PART = 2048;
// The highest title number a DVD path may name.
constexpr int MAX_DVD_TITLE = 100;

// Splits a DVD path. Text before the first path prefix is ignored; nullopt when there is
// no prefix or the disc part is longer than MAX_DVD_DISC_PART.
std::optional<DVDPathParts> ParseDVDPath(const std::string& text);

// The title number after the title prefix, read like atoi (leading blanks and a sign
// accepted, reading stops at the first non-digit): "2" -> 2, " +7x" -> 7, "" -> 0,
// "-1" -> 0, "101" -> 0.
int ParseDVDTitleNumber(const std::string& text);

// One entry per physical subpicture substream (stream id 0x20 + entry): the title's
// subpicture stream that shows it and that stream's language (two letters, the first in
// the high byte). An entry no stream shows copies the nearest shown entry below it,
// flagged as a duplicate: the demuxer may meet such a substream, but it is not one the
// title offers.
struct SubpictureEntry {
    int32_t spuStream = -1;  // -1: unused
    uint16_t language = 0;
    bool duplicate = false;

    bool Used() const { return spuStream >= 0; }
};
using SubpictureTable = std::array<SubpictureEntry, 64>;

// First stream id of the subpicture substreams in a DVD program stream (0x20) and the
// id after the last one the table covers.
constexpr int SUBPICTURE_FIRST_ID = 32;
constexpr int SUBPICTURE_END_ID = SUBPICTURE_FIRST_ID + 64;

// Builds the table from the navigation's answers for subpicture streams 0..63:
// `logical(s)` is the physical substream that stream s shows (negative when unused),
// `language(s)` its language.
SubpictureTable BuildSubpictureTable(const std::function<int(unsigned char)>& logical,
                                     const std::function<uint16_t(unsigned char)>& language);

// True when the demuxer's subtitle stream with container id `streamId` is not one of the
// title's subpicture streams: an id outside the subpicture range, or a duplicate entry.
bool IsSubpictureStreamDiscarded(int streamId, const SubpictureTable& table);

// Where a stream of a title goes in the order the title's stream table gives (the order a
// player's menus show): its kind's place, then its number in the table (audio track,
// subpicture stream; 0 for the others).
struct TitleStreamRank {
    enum Group { VIDEO, AUDIO, SUBPICTURE, OTHER, NOT_OFFERED };
    Group group = OTHER;
    int number = 0;
};

// The permutation that puts the streams in that order: `order[i]` is the index (in
// `ranks`) of the stream that becomes stream i. Streams of equal rank keep their order.
// {AUDIO 1, OTHER, VIDEO, AUDIO 0} -> {2, 3, 0, 1}.
std::vector<unsigned> OrderByTitleTable(const std::vector<TitleStreamRank>& ranks);

// Puts subpicture units back together. The first packet of a unit starts with the unit's
// size (16 bits, or 0 and then 32 bits); the demuxer cuts larger units into several
// packets, of which only the first has a pts. A unit comes out as one packet with the
// first piece's timestamps and position.
class SubpictureAssembler {
public:
    // Takes one packet of the stream; returns a whole unit when this one completes it,
    // null while more is needed. A packet with a pts that arrives while a unit is
    // incomplete starts a new unit (the incomplete one is dropped).
    FF::PacketPtr Push(FF::PacketPtr packet);
    // Forgets an incomplete unit (after a seek).
    void Reset();
    bool Pending() const { return m_pending != nullptr; }

private:
    // The unit's size from its first bytes; 0 when they do not tell.
    static size_t UnitSize(const AVPacket& packet);

    FF::PacketPtr m_pending;  // the unit so far: data appended, props of the first piece
    size_t m_needed = 0;
};

}  // namespace Quilex::Proc
