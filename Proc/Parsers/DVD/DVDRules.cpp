/*
 * Works out DVD paths, subpicture tables, stream order and subpicture units from plain values and
 * packets, without touching a disc. The free functions keep no state, and each result depends on
 * the arguments alone. SubpictureAssembler does keep state: it holds an unfinished unit from one
 * Push to the next, so it needs the packets of a single stream in their order, and a Reset when
 * that order is broken.
 */
#include "Proc/Parsers/DVD/DVDRules.h"

#include <glog/logging.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <regex>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/IDVDReader.h"

namespace Quilex::Proc {

int ParseDVDTitleNumber(const std::string& text) {
    size_t i = 0;
    // The cast matters: isspace and isdigit are undefined for negative values, which a plain char
    // above 127 can have.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate with a ceiling, so that a long run of digits cannot overflow.
    int value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Once at 101 the value stays there, as 101 * 10 is already above the ceiling. "1000" runs
        // 1, 10, 100, 101 and is then refused below.
        value = std::min(value * 10 + (text[i] - '0'), MAX_DVD_TITLE + 1);
    }
    if (negative || value > MAX_DVD_TITLE) {
        return 0;
    }
    return value;
}

std::optional<DVDPathParts> ParseDVDPath(const std::string& text) {
    const size_t prefix = text.find(IDVDReader::DVD_PATH_PREFIX);
    if (prefix == std::string::npos) {
        return std::nullopt;
    }
    const std::string disc = text.substr(prefix + IDVDReader::DVD_PATH_PREFIX.size());
    // The limit counts the title suffix too, and is tested first so that the regex below gets text
    // of bounded length.
    if (disc.size() > MAX_DVD_DISC_PART) {
        return std::nullopt;
    }

    DVDPathParts parts;
    const size_t titlePrefix = disc.find(IDVDReader::DVD_TITLE_PREFIX);
    // Without a title prefix titlePrefix is npos, and substr then takes the whole text.
    parts.discPath = disc.substr(0, titlePrefix);
    if (titlePrefix != std::string::npos) {
        parts.title =
            ParseDVDTitleNumber(disc.substr(titlePrefix + IDVDReader::DVD_TITLE_PREFIX.size()));
    }
    if (!parts.discPath.empty() &&
        (parts.discPath.back() == '/' || parts.discPath.back() == '\\')) {
        parts.discPath.pop_back();
    }

    // Discs are opened at the folder that holds VIDEO_TS; a path that names VIDEO_TS
    // itself is taken one level up.
    const std::regex videoTs(R"((.+)[/\\]video_ts[/\\]?$)",
                             std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    // The match ignores case and needs at least one character before the separator:
    // "/media/DISC/video_ts" gives "/media/DISC", while "/VIDEO_TS" does not match and stays as it
    // is.
    if (std::regex_match(parts.discPath, match, videoTs) && match.size() >= 2) {
        parts.rootPath = match[1].matched ? match[1].str() : std::string();
    } else {
        parts.rootPath = parts.discPath;
    }
    return parts;
}

SubpictureTable BuildSubpictureTable(const std::function<int(unsigned char)>& logical,
                                     const std::function<uint16_t(unsigned char)>& language) {
    SubpictureTable table{};
    for (int s = 0; s < static_cast<int>(table.size()); ++s) {
        const int entry = logical(static_cast<unsigned char>(s));
        // Drops unused streams (negative) and keeps the index inside the table. If two streams
        // name the same substream, the higher stream number overwrites the lower.
        if (entry >= 0 && entry < static_cast<int>(table.size())) {
            table[entry] = {s, language(static_cast<unsigned char>(s)), false};
        }
    }
    // Going upwards lets a copy be copied on. With entries 2 and 5 shown, 3 and 4 repeat 2, and 6
    // to 63 repeat 5; 0 and 1 have nothing below them and stay unused.
    for (size_t k = 0; k + 1 < table.size(); ++k) {
        if (table[k].Used() && !table[k + 1].Used()) {
            table[k + 1] = table[k];
            table[k + 1].duplicate = true;
        }
    }
    return table;
}

std::vector<unsigned> OrderByTitleTable(const std::vector<TitleStreamRank>& ranks) {
    std::vector<unsigned> order(ranks.size());
    std::iota(order.begin(), order.end(), 0u);
    // Pairs compare by group first, so the order of the Group enumerators is itself the sort
    // order.
    std::stable_sort(order.begin(), order.end(), [&ranks](unsigned a, unsigned b) {
        return std::pair(ranks[a].group, ranks[a].number) <
               std::pair(ranks[b].group, ranks[b].number);
    });
    return order;
}

bool IsSubpictureStreamDiscarded(int streamId, const SubpictureTable& table) {
    // Also guards the index below: ids 32 to 95 map to entries 0 to 63.
    if (streamId < SUBPICTURE_FIRST_ID || streamId >= SUBPICTURE_END_ID) {
        return true;
    }
    return table[streamId - SUBPICTURE_FIRST_ID].duplicate;
}

size_t SubpictureAssembler::UnitSize(const AVPacket& packet) {
    if (packet.size < 2) {
        return 0;
    }
    // The size is big-endian: bytes 12 34 mean 0x1234, or 4660.
    const size_t size = AV_RB16(packet.data);
    if (size != 0) {
        return size;
    }
    // Larger (HD) units give 0 here and their size in the next 32 bits.
    return packet.size >= 6 ? AV_RB32(packet.data + 2) : 0;
}

FF::PacketPtr SubpictureAssembler::Push(FF::PacketPtr packet) {
    if (!packet) {
        return nullptr;
    }
    // Has to come before the test for an empty m_pending, so that after the drop this packet is
    // taken as the first piece of a new unit.
    if (m_pending && packet->pts != AV_NOPTS_VALUE) {
        VLOG(11) << "Incomplete subpicture unit dropped: " << m_pending->size << " of " << m_needed
                 << " bytes";
        Reset();
    }
    if (!m_pending) {
        const size_t size = UnitSize(*packet);
        if (size <= static_cast<size_t>(packet->size)) {
            return packet;  // whole (or not a unit header at all: passed on as it is)
        }
        m_needed = size;
        m_pending = std::move(packet);
        // The demuxer's buffer may be shared: the unit grows in a buffer of its own.
        if (av_packet_make_writable(m_pending.get()) < 0) {
            Reset();
        }
        return nullptr;
    }
    // Saved before growing, which raises the size and may move the data; the copy below therefore
    // reads the data pointer anew.
    const int offset = m_pending->size;
    // Cannot wrap around, as a pending unit is always shorter than m_needed. For a unit of 5000
    // bytes in pieces of 2000, 2000 and 1500, the last step wants 1000 and leaves the other 500
    // out.
    const size_t wanted = m_needed - static_cast<size_t>(offset);
    const int take = static_cast<int>(std::min(wanted, static_cast<size_t>(packet->size)));
    if (av_grow_packet(m_pending.get(), take) < 0) {
        Reset();
        return nullptr;
    }
    std::memcpy(m_pending->data + offset, packet->data, static_cast<size_t>(take));
    if (static_cast<size_t>(m_pending->size) < m_needed) {
        return nullptr;
    }
    m_needed = 0;
    // Moving the unit out must leave m_pending empty, because the next Push tells by it whether a
    // unit is open.
    return std::move(m_pending);
}

void SubpictureAssembler::Reset() {
    m_pending.reset();
    m_needed = 0;
}

}  // namespace Quilex::Proc
