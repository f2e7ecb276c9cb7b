// The byte stream of the current title: libdvdnav's blocks in playback order, NAV packs
// included (the MPEG-PS demuxer recognises them), with byte seeking.
#include <dvdnav/dvdnav.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "Host/Core/Volume.h"
#include "Host/DVDNav/DVDWrapperContext.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {
namespace {

// Events without data between two sectors. A title needs a handful per cell; a disc whose
// program loops through cells without data (or stills forever) must not hang the reader.
constexpr int MAX_EVENTS_PER_SECTOR = 10000;
// A forward seek this short reads on instead of asking libdvdnav to jump: it avoids the
// jump's return to the start of a VOBU and the re-read up to the target.
constexpr int64_t READ_ON_SECTORS = 16;
// More sectors than a dual-layer disc holds (8.5 GB): the end of a title of unknown size.
constexpr int64_t MAX_TITLE_SECTORS = int64_t{1} << 22;

}  // namespace

bool DVDWrapperContext::PlayTitle(int title) {
    m_title = 0;
    m_titleSectors = 0;
    m_haveBlock = false;
    m_blockSector = -1;
    m_blockOffset = SECTOR_SIZE;
    m_atEnd = m_readError = false;
    m_navTime = 0;
    m_audio = {};
    m_subpictures = {};
    if (!m_nav || title < 1 || title > GetTitleCount()) {
        return false;
    }
    m_title = title;
    if (!RestartTitle()) {
        m_title = 0;
        m_audio = {};
        m_subpictures = {};
        return false;
    }
    return true;
}

bool DVDWrapperContext::RestartTitle() {
    m_titleSectors = 0;
    m_haveBlock = false;
    m_blockSector = -1;
    m_blockOffset = SECTOR_SIZE;
    m_atEnd = m_readError = false;
    m_navTime = 0;
    // A stopped virtual machine stays stopped through a title jump; only a reset revives it.
    if (m_stopped) {
        m_stopped = false;
        if (dvdnav_reset(m_nav.get()) != DVDNAV_STATUS_OK) {
            VLOG(30) << "Can't reset the DVD navigation: " << dvdnav_err_to_string(m_nav.get());
            return false;
        }
        dvdnav_set_PGC_positioning_flag(m_nav.get(), 1);
    }
    if (dvdnav_title_play(m_nav.get(), m_title) != DVDNAV_STATUS_OK) {
        VLOG(30) << "Can't play DVD title " << m_title << ": " << dvdnav_err_to_string(m_nav.get());
        return false;
    }
    // The first sector settles the position, so that the title's size is known.
    if (!FetchSector()) {
        VLOG(30) << "DVD title " << m_title << " has no data";
        return false;
    }
    CacheTitleStreams();
    return true;
}

bool DVDWrapperContext::InCurrentTitle() const {
    int32_t title = 0;
    int32_t part = 0;
    return dvdnav_is_domain_vts(m_nav.get()) == 1 &&
           dvdnav_current_title_info(m_nav.get(), &title, &part) == DVDNAV_STATUS_OK &&
           title == m_title;
}

bool DVDWrapperContext::HandleEvent(int event) {
    switch (event) {
        case DVDNAV_STILL_FRAME:
            // Nobody watches: a still lasts no time.
            dvdnav_still_skip(m_nav.get());
            return true;
        case DVDNAV_WAIT:
            // There is no player FIFO to drain.
            dvdnav_wait_skip(m_nav.get());
            return true;
        case DVDNAV_STOP:
            m_stopped = true;
            return false;
        case DVDNAV_VTS_CHANGE:
        case DVDNAV_CELL_CHANGE:
            // The program chain's end leads elsewhere (a menu, another title): the title's
            // data ends there.
            return InCurrentTitle();
        default:
            // Highlights, palettes, stream changes, channel hops: nothing for the stream.
            return true;
    }
}

bool DVDWrapperContext::FetchSector() {
    if (!m_nav || m_title == 0 || m_atEnd || m_readError) {
        return false;
    }
    bool failed = false;
    if (FetchNextBlock(failed)) {
        return true;
    }
    return failed && SkipDamagedUnits(m_blockSector);
}

bool DVDWrapperContext::SkipDamagedUnits(int64_t lastGood) {
    const int64_t lastTime = m_navTime;
    const std::string reason = dvdnav_err_to_string(m_nav.get());
    // libdvdnav lands on the start of the unit that holds a target; the first unit after
    // the damage is found by targets ever further on, then by halving the interval between
    // the last target that did not get past the damage and the first that did.
    const int64_t limit = m_titleSectors > 0 ? m_titleSectors : MAX_TITLE_SECTORS;
    int64_t stuck = std::max<int64_t>(lastGood, 0);
    int64_t resumed = -1;
    for (int64_t step = 1; stuck + step < limit; step *= 2) {
        if (ResumeAt(stuck + step, lastGood)) {
            resumed = stuck + step;
            break;
        }
        stuck += step;
    }
    if (resumed >= 0) {
        while (resumed - stuck > 1) {
            const int64_t middle = stuck + (resumed - stuck) / 2;
            (ResumeAt(middle, lastGood) ? resumed : stuck) = middle;
        }
    }
    if (resumed < 0 || !ResumeAt(resumed, lastGood)) {
        LOG(WARNING) << "DVD title " << m_title << ": nothing can be read after sector " << lastGood
                     << " (" << lastTime / 1000 << " ms): " << reason << "; the title ends there";
        m_readError = false;
        m_atEnd = true;
        m_haveBlock = false;
        m_blockSector = lastGood;
        m_blockOffset = SECTOR_SIZE;
        return false;
    }
    LOG(WARNING) << "DVD title " << m_title << ": skipped unreadable sectors " << lastGood + 1
                 << " to " << m_blockSector - 1 << " (after " << lastTime / 1000
                 << " ms): " << reason;
    return true;
}

bool DVDWrapperContext::ResumeAt(int64_t target, int64_t after) {
    m_readError = m_atEnd = false;
    m_haveBlock = false;
    m_blockSector = -1;
    m_blockOffset = SECTOR_SIZE;
    if (target > UINT32_MAX || !InCurrentTitle() ||
        dvdnav_sector_search(m_nav.get(), target, SEEK_SET) != DVDNAV_STATUS_OK) {
        return false;
    }
    bool failed = false;
    return FetchNextBlock(failed) && m_blockSector > after;
}

bool DVDWrapperContext::FetchNextBlock(bool& failed) {
    failed = false;
    for (int i = 0; i < MAX_EVENTS_PER_SECTOR; ++i) {
        int32_t event = 0;
        int32_t length = 0;
        if (dvdnav_get_next_block(m_nav.get(), m_block.data(), &event, &length) !=
            DVDNAV_STATUS_OK) {
            VLOG(30) << "DVD read error in title " << m_title << ": "
                     << dvdnav_err_to_string(m_nav.get());
            failed = true;
            return false;
        }
        if (event != DVDNAV_BLOCK_OK && event != DVDNAV_NAV_PACKET) {
            if (!HandleEvent(event)) {
                m_atEnd = true;
                return false;
            }
            continue;
        }
        int64_t sector = m_blockSector + 1;
        uint32_t position = 0;
        uint32_t sectors = 0;
        if (dvdnav_get_position(m_nav.get(), &position, &sectors) == DVDNAV_STATUS_OK) {
            sector = position;
            m_titleSectors = sectors;
        }
        // Without a seek positions only grow; a step back means that the program chain
        // started over (a title that links to itself), which ends its data.
        if (m_blockSector >= 0 && sector <= m_blockSector) {
            m_atEnd = true;
            return false;
        }
        if (event == DVDNAV_NAV_PACKET) {
            m_navTime = av_rescale(dvdnav_get_current_time(m_nav.get()), 1000000, 90000);
        } else if (!m_scrambledSeen && Core::IsScrambledSector(m_block.data(), m_block.size())) {
            m_scrambledSeen = true;
        }
        m_haveBlock = true;
        m_blockSector = sector;
        m_blockOffset = 0;
        return true;
    }
    LOG(WARNING) << "DVD title " << m_title << ": no data after " << MAX_EVENTS_PER_SECTOR
                 << " navigation events";
    m_readError = true;
    return false;
}

int64_t DVDWrapperContext::Position() const {
    return m_blockSector < 0 ? 0 : m_blockSector * SECTOR_SIZE + m_blockOffset;
}

int DVDWrapperContext::ReadBytes(uint8_t* buffer, int size) {
    if (!m_nav || m_title == 0 || !buffer || size < 0) {
        return AVERROR(EINVAL);
    }
    int copied = 0;
    while (copied < size) {
        if (m_blockOffset >= SECTOR_SIZE && !FetchSector()) {
            break;
        }
        const int n = std::min(size - copied, SECTOR_SIZE - m_blockOffset);
        std::memcpy(buffer + copied, m_block.data() + m_blockOffset, n);
        m_blockOffset += n;
        copied += n;
    }
    if (copied > 0) {
        return copied;
    }
    return m_readError ? AVERROR(EIO) : AVERROR_EOF;
}

bool DVDWrapperContext::PositionOnSector(int64_t sector) {
    const bool haveBlock = m_haveBlock && !m_readError;
    if (haveBlock && m_blockSector == sector) {
        return true;
    }
    const bool readOn = haveBlock && !m_atEnd && sector > m_blockSector &&
                        sector - m_blockSector <= READ_ON_SECTORS;
    if (!readOn) {
        // After the title's end (or an error) the navigation is elsewhere: come back first.
        if ((m_atEnd || m_readError || !InCurrentTitle()) && !RestartTitle()) {
            return false;
        }
        if (m_blockSector != sector) {
            // libdvdnav lands on the start of the VOBU that holds the sector, except that a
            // forward jump inside the current cell goes to the next VOBU when the target's
            // VOBU is the current one; a jump that passed the target is repeated, and as a
            // backward jump it lands where it should.
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (dvdnav_sector_search(m_nav.get(), sector, SEEK_SET) != DVDNAV_STATUS_OK) {
                    VLOG(30) << "DVD title " << m_title << ": can't jump to sector " << sector
                             << ": " << dvdnav_err_to_string(m_nav.get());
                    return false;
                }
                m_haveBlock = false;
                m_blockSector = -1;
                m_blockOffset = SECTOR_SIZE;
                // Damage at the target is skipped from the target on, not from the start.
                bool failed = false;
                if (!FetchNextBlock(failed) && !(failed && SkipDamagedUnits(sector - 1))) {
                    return false;
                }
                if (m_blockSector <= sector) {
                    break;
                }
            }
        }
    }
    while (m_blockSector < sector) {
        if (!FetchSector()) {
            return false;
        }
    }
    return true;
}

int64_t DVDWrapperContext::SeekBytes(int64_t offset, int whence) {
    if (!m_nav || m_title == 0) {
        return AVERROR(EINVAL);
    }
    if (whence & AVSEEK_SIZE) {
        return m_titleSectors > 0 ? TitleSize() : AVERROR(ENOSYS);
    }
    int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = Position() + offset;
            break;
        case SEEK_END:
            target = TitleSize() + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0 || target > TitleSize()) {
        return AVERROR(EINVAL);
    }
    // After a read error the navigation is elsewhere, whatever Position says.
    if (!m_readError && target == Position()) {
        return target;
    }
    if (target == TitleSize()) {
        // At the end nothing is left to read; the navigation stays where it is and the
        // next seek back brings it to the title again.
        m_atEnd = true;
        m_haveBlock = false;
        m_blockSector = m_titleSectors - 1;
        m_blockOffset = SECTOR_SIZE;
        return target;
    }
    const int64_t sector = target / SECTOR_SIZE;
    if (!PositionOnSector(sector)) {
        return AVERROR(EIO);
    }
    // A multi-angle title skips the other angles' sectors: a target inside them reads on
    // from the next sector of the angle played.
    m_blockOffset = m_blockSector == sector ? static_cast<int>(target % SECTOR_SIZE) : 0;
    return target;
}

namespace DVDProtocol {

int DVDRead(void* opaque, unsigned char* buf, int size) {
    try {
        auto* context = static_cast<DVDWrapperContext*>(opaque);
        return context ? context->ReadBytes(buf, size) : AVERROR(EINVAL);
    } catch (const std::exception& e) {
        LOG(ERROR) << "DVD read failed: " << e.what();
    } catch (...) {
        LOG(ERROR) << "DVD read failed";
    }
    return AVERROR(EIO);
}

int64_t DVDSeek(void* opaque, int64_t offset, int whence) {
    try {
        auto* context = static_cast<DVDWrapperContext*>(opaque);
        return context ? context->SeekBytes(offset, whence) : AVERROR(EINVAL);
    } catch (const std::exception& e) {
        LOG(ERROR) << "DVD seek failed: " << e.what();
    } catch (...) {
        LOG(ERROR) << "DVD seek failed";
    }
    return AVERROR(EIO);
}

}  // namespace DVDProtocol

}  // namespace Quilex::Proc
