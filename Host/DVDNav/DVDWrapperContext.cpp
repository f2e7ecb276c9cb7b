// Opening a disc and what the navigation data says about its titles and streams.
#include "Host/DVDNav/DVDWrapperContext.h"
#include "Host/Core/PrintableText.h"

#include <dvdnav/dvdnav.h>
#include <glog/logging.h>
#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Host/Core/Volume.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/IDVDReader.h"

namespace Quilex::Proc {
namespace {

// DVD-Video allows 8 audio and 32 subpicture streams per program chain.
constexpr int MAX_AUDIO_STREAMS = 8;
constexpr int MAX_SUBPICTURE_STREAMS = 32;

void LogNavigation(void*, dvdnav_logger_level_t level, const char* format, va_list args) {
    // libdvdnav and libdvdread report ordinary conditions (no drive to authenticate with,
    // a missing backup IFO) as errors; none of them is the caller's error, so they stay
    // verbose.
    // Called from C: nothing may escape.
    try {
        // Longer messages are cut to 1023 characters: vsnprintf never writes past the size it is
        // given and ends the text with a zero.
        std::array<char, 1024> text{};
        std::vsnprintf(text.data(), text.size(), format, args);
        if (level == DVDNAV_LOGGER_LEVEL_DEBUG || level == DVDNAV_LOGGER_LEVEL_INFO) {
            VLOG(31) << "libdvdnav: " << Core::PrintableText(text.data());
        } else {
            VLOG(30) << "libdvdnav: " << Core::PrintableText(text.data());
        }
    } catch (...) {
    }
}

const dvdnav_logger_cb NAVIGATION_LOGGER{&LogNavigation};

// The physical audio substream (0..7) a caller's id stands for (see the header).
int PhysicalAudioSubstream(unsigned value) {
    // Only the low byte counts. Three ranges are accepted and the low three bits pick the
    // substream: 0x45 gives 5, 0x0A gives 2, while 0x80 lies outside them and gives -1.
    value &= 0xFF;
    const bool known =
        value <= 0x0F || (value >= 0x20 && value <= 0x27) || (value >= 0x40 && value <= 0x47);
    return known ? static_cast<int>(value & 0x07) : -1;
}

// The code packs two ASCII letters, high byte first: 0x656E gives "en". If either byte is not a
// letter, as in 0 or 0xFFFF, the result is empty, which callers take as "no language".
std::string LanguageText(uint16_t code) {
    const char first = static_cast<char>(code >> 8);
    const char second = static_cast<char>(code & 0xFF);
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(first) || !isLetter(second)) {
        return {};
    }
    return std::string{first, second};
}

}  // namespace

void DVDWrapperContext::NavCloser::operator()(dvdnav_s* nav) const { dvdnav_close(nav); }

DVDWrapperContext::DVDWrapperContext() = default;
DVDWrapperContext::~DVDWrapperContext() = default;

// Succeeds once a path opens and the disc reports at least one title; a requested title that
// cannot be played is only logged. On failure m_nav stays empty, so the other queries answer as
// for no disc.
bool DVDWrapperContext::OpenDVD(const std::string& discPath, const std::string& rootPath,
                                const std::string& devicePath, bool isProtected, int title,
                                int reserved) {
    // The previous disc is closed before anything else, and all state read from it goes too, so a
    // failed open leaves no old titles, tracks or scrambling results behind.
    m_nav.reset();
    m_title = 0;
    m_titleSectors = 0;
    m_haveBlock = false;
    m_blockSector = -1;
    m_blockOffset = SECTOR_SIZE;
    // m_stopped is cleared here because a new handle has no stopped virtual machine. PlayTitle
    // leaves the flag alone, since RestartTitle needs it to decide on a reset.
    m_atEnd = m_readError = m_stopped = false;
    m_navTime = 0;
    m_audio = {};
    m_subpictures = {};
    m_scrambledAtOpen = m_scrambledSeen = false;
    m_discPath = discPath;
    m_isProtected = isProtected;
    if (reserved != 0) {
        VLOG(30) << "OpenDVD: unused argument " << reserved << " ignored";
    }

    std::vector<std::string> candidates;
    // Tried in this order, device first. Empty paths are dropped, as is a path equal to the last
    // one kept: "/dev/sr0", "/media/dvd", "/media/dvd" leaves two attempts.
    for (const std::string* path : {&devicePath, &rootPath, &discPath}) {
        if (!path->empty() && (candidates.empty() || candidates.back() != *path)) {
            candidates.push_back(*path);
        }
    }
    std::string opened;
    for (const std::string& path : candidates) {
        // libdvdread reports a missing path on stderr by itself; ask only for what exists.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            VLOG(30) << "Can't open DVD at " << Core::PrintableText(path) << ": no such path";
            continue;
        }
        dvdnav_t* nav = nullptr;
        if (dvdnav_open2(&nav, nullptr, &NAVIGATION_LOGGER, path.c_str()) == DVDNAV_STATUS_OK &&
            nav) {
            m_nav.reset(nav);
            opened = path;
            break;
        }
        // A handle from a failed open has not reached m_nav, so it must be closed here or it would
        // leak.
        if (nav) {
            dvdnav_close(nav);
        }
        VLOG(30) << "Can't open DVD at " << Core::PrintableText(path);
    }
    if (!m_nav) {
        return false;
    }
    // Positions and sizes count the whole program chain (the title), not one program.
    dvdnav_set_PGC_positioning_flag(m_nav.get(), 1);
    // Read-ahead costs memory for no gain: the demuxer reads sequentially and buffers.
    dvdnav_set_readahead_flag(m_nav.get(), 0);

    // GetTitleCount also gives 0 when the query itself fails, so this covers both cases. Dropping
    // the handle makes IsDeviceNull agree with the false result.
    if (GetTitleCount() <= 0) {
        VLOG(30) << "DVD at " << Core::PrintableText(opened) << " has no titles";
        m_nav.reset();
        return false;
    }
    // Samples the same path that was opened, through a separate libdvdread reader, so the position
    // of m_nav is not disturbed.
    m_scrambledAtOpen = Core::HasScrambledTitleSectors(opened);
    // A title of 0 or one beyond the count opens the disc without selecting any. If PlayTitle
    // fails it leaves m_title at 0, and the disc-wide queries still work.
    if (title > 0 && title <= GetTitleCount() && !PlayTitle(title)) {
        VLOG(30) << "DVD at " << Core::PrintableText(opened) << ": title " << title
                 << " cannot be played";
    }
    return true;
}

int DVDWrapperContext::GetCurrentTitle() const { return m_title; }

std::string DVDWrapperContext::GetURL() const {
    std::string url = IDVDReader::DVD_PATH_PREFIX + m_discPath;
    if (m_title > 0) {
        url += IDVDReader::DVD_TITLE_PREFIX + std::to_string(m_title);
    }
    return url;
}

bool DVDWrapperContext::IsDeviceNull() const { return !m_nav; }

// The answer can turn from false to true while a title is read, because FetchSector sets
// m_scrambledSeen at the first scrambled sector. It stays true until the next OpenDVD.
bool DVDWrapperContext::IsEncrypted() const {
    return m_isProtected || m_scrambledAtOpen || m_scrambledSeen;
}

int DVDWrapperContext::GetTitleCount() const {
    int32_t titles = 0;
    if (!m_nav || dvdnav_get_number_of_titles(m_nav.get(), &titles) != DVDNAV_STATUS_OK) {
        return 0;
    }
    return titles;
}

int DVDWrapperContext::GetChapterCount(int title) const {
    int32_t parts = 0;
    // With no disc the count is 0, so every title is rejected here before m_nav is used; the order
    // of the tests matters.
    if (title < 1 || title > GetTitleCount() ||
        dvdnav_get_number_of_parts(m_nav.get(), title, &parts) != DVDNAV_STATUS_OK) {
        return 0;
    }
    return parts;
}

int64_t DVDWrapperContext::GetTitleDuration(int title) const {
    // libdvdnav indexes its title table without a bounds check.
    if (title < 1 || title > GetTitleCount()) {
        return AV_NOPTS_VALUE;
    }
    uint64_t* chapterTimes = nullptr;
    uint64_t duration = 0;
    const uint32_t chapters =
        dvdnav_describe_title_chapters(m_nav.get(), title, &chapterTimes, &duration);
    // The library allocates the chapter array and the caller owns it. Freeing it before the checks
    // covers both returns, and free accepts null.
    std::free(chapterTimes);
    if (chapters == 0 || duration == 0) {
        return AV_NOPTS_VALUE;
    }
    // 90 kHz ticks to microseconds: 90000 ticks are 1000000 us.
    return av_rescale(static_cast<int64_t>(duration), 1000000, 90000);
}

// Titles of unknown length are left out of the sum; the total is unknown only when no title has a
// known duration.
int64_t DVDWrapperContext::GetDiskDuration() const {
    int64_t total = 0;
    bool known = false;
    for (int title = 1, count = GetTitleCount(); title <= count; ++title) {
        const int64_t duration = GetTitleDuration(title);
        if (duration != AV_NOPTS_VALUE) {
            total += duration;
            known = true;
        }
    }
    return known ? total : AV_NOPTS_VALUE;
}

// Moves in steps, since FetchSector updates m_navTime only at NAV packets.
int64_t DVDWrapperContext::GetCurrentTime() const { return m_title > 0 ? m_navTime : 0; }

// Returns 0 on success and 1 when there is no disc or no name; in the latter case `title` keeps
// its old value.
int DVDWrapperContext::GetTitleString(std::string& title) const {
    const char* text = nullptr;
    if (!m_nav || dvdnav_get_title_string(m_nav.get(), &text) != DVDNAV_STATUS_OK || !text ||
        !*text) {
        return 1;
    }
    title = text;
    return 0;
}

// RestartTitle calls this after the first sector is fetched, when the navigation has settled in
// the title. The getters below then read the cached arrays and do not query libdvdnav.
void DVDWrapperContext::CacheTitleStreams() {
    m_audio = {};
    m_subpictures = {};
    if (!m_nav || dvdnav_is_domain_vts(m_nav.get()) != 1) {
        return;
    }
    // libdvdnav's "logical stream" queries take a logical track and answer the physical
    // substream that carries it, -1 when the program chain does not use the track.
    for (int track = 0; track < MAX_AUDIO_STREAMS; ++track) {
        AudioTrack& audio = m_audio[track];
        audio.substream = dvdnav_get_audio_logical_stream(m_nav.get(), static_cast<uint8_t>(track));
        audio_attr_t attr{};
        if (audio.substream < 0 || dvdnav_get_audio_attr(m_nav.get(), static_cast<uint8_t>(track),
                                                         &attr) != DVDNAV_STATUS_OK) {
            // A track without attributes is marked unused as well, so the getters need to test
            // only the substream.
            audio.substream = -1;
            continue;
        }
        audio.channels = attr.channels + 1;  // coded as the count minus one
        // DVD-Video codes 48 kHz as 0 and 96 kHz as 1; the other values are reserved.
        audio.sampleRate = attr.sample_frequency == 0   ? 48000
                           : attr.sample_frequency == 1 ? 96000
                                                        : 0;
        const uint16_t language =
            dvdnav_audio_stream_to_lang(m_nav.get(), static_cast<uint8_t>(track));
        // Codes that are not two letters are stored as 0, the value GetAudioTrackLanguage tests
        // for.
        audio.language = LanguageText(language).empty() ? 0 : language;
    }
    for (int spu = 0; spu < MAX_SUBPICTURE_STREAMS; ++spu) {
        SubpictureTrack& subpicture = m_subpictures[spu];
        subpicture.substream =
            dvdnav_get_spu_logical_stream(m_nav.get(), static_cast<uint8_t>(spu));
        if (subpicture.substream < 0) {
            continue;
        }
        const uint16_t language = dvdnav_spu_stream_to_lang(m_nav.get(), static_cast<uint8_t>(spu));
        subpicture.language = LanguageText(language).empty() ? 0 : language;
    }
}

// Used tracks may have gaps, so the count is no upper bound for track numbers: with tracks 0 and 2
// in use it is 2.
int DVDWrapperContext::GetAudioTrackCount() const {
    int count = 0;
    for (const AudioTrack& audio : m_audio) {
        count += m_title > 0 && audio.substream >= 0;
    }
    return count;
}

int DVDWrapperContext::GetSubtitleTrackCount() const {
    int count = 0;
    for (const SubpictureTrack& subpicture : m_subpictures) {
        count += m_title > 0 && subpicture.substream >= 0;
    }
    return count;
}

// Reverses the cached mapping, from physical substream to logical track. If track 0 is carried by
// substream 1, id 0x41 gives physical 1 and the result 0. The first match wins; 0xFF means none
// and cannot clash with tracks 0 to 7.
unsigned char DVDWrapperContext::GetAudioLogicalStream(unsigned char stream) const {
    const int physical = PhysicalAudioSubstream(stream);
    if (m_title == 0 || physical < 0) {
        return 0xFF;
    }
    for (int track = 0; track < MAX_AUDIO_STREAMS; ++track) {
        if (m_audio[track].substream == physical) {
            return static_cast<unsigned char>(track);
        }
    }
    return 0xFF;
}

// Here `track` is a logical index, not a stream id as in GetAudioLogicalStream. `channels` is
// written only on success.
bool DVDWrapperContext::GetChannels(unsigned char track, int& channels) const {
    if (m_title == 0 || track >= MAX_AUDIO_STREAMS || m_audio[track].substream < 0) {
        return false;
    }
    channels = m_audio[track].channels;
    return true;
}

bool DVDWrapperContext::GetSampleFrequency(unsigned char track, int& rate) const {
    if (m_title == 0 || track >= MAX_AUDIO_STREAMS || m_audio[track].substream < 0 ||
        m_audio[track].sampleRate == 0) {
        return false;
    }
    rate = m_audio[track].sampleRate;
    return true;
}

bool DVDWrapperContext::GetAudioTrackLanguage(std::string& language, int track) const {
    // Negative values must go before the mask below, which would turn -256 into the valid id 0.
    if (track < 0) {
        return false;
    }
    const unsigned char logical = GetAudioLogicalStream(static_cast<unsigned char>(track & 0xFF));
    // 0xFF has to be ruled out first, as it would index far past the end of m_audio.
    if (logical == 0xFF || m_audio[logical].language == 0) {
        return false;
    }
    language = LanguageText(m_audio[logical].language);
    return true;
}

int8_t DVDWrapperContext::GetSpuLogicalStream(unsigned char spu) const {
    if (m_title == 0 || spu >= MAX_SUBPICTURE_STREAMS) {
        return -1;
    }
    return static_cast<int8_t>(m_subpictures[spu].substream);
}

uint16_t DVDWrapperContext::GetSpuStreamToLang(unsigned char spu) const {
    // This call also checks the range of `spu`, so the array access below stays within bounds. A
    // result of 0 means an unused track or one without a language.
    if (GetSpuLogicalStream(spu) < 0) {
        return 0;
    }
    return m_subpictures[spu].language;
}

}  // namespace Quilex::Proc
