#pragma once
// The DVD navigation library: one disc, opened with libdvdnav, and the MPEG program stream
// of one title of it read as plain bytes.
//
//     DVDWrapperContext dvd;
//     if (dvd.OpenDVD(discPath, rootPath, devicePath, isProtected, 0, 0) && dvd.PlayTitle(1)) {
//         // avio_alloc_context(buffer, size, 0, &dvd, DVDProtocol::DVDRead, nullptr,
//         //                    DVDProtocol::DVDSeek) reads title 1 as MPEG-PS.
//     }
//
// Byte positions of a title: sector n of the title's program chain (its cells in playback
// order, NAV packs included) occupies bytes [n * 2048, n * 2048 + 2048). The title's size
// is the sum of its cells' sectors. Titles are numbered from 1; 0 means "no title".
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#pragma GCC visibility push(default)

struct dvdnav_s;

namespace Quilex::Proc {

class DVDWrapperContext {
public:
    static constexpr int SECTOR_SIZE = 2048;

    DVDWrapperContext();
    ~DVDWrapperContext();
    DVDWrapperContext(const DVDWrapperContext&) = delete;
    DVDWrapperContext& operator=(const DVDWrapperContext&) = delete;

    // Opens the disc: the device when one is given (it allows the drive's own CSS
    // authentication), else the root path (the folder holding VIDEO_TS, or an image file),
    // else the disc path. `isProtected` is a protection detection made by the caller, only
    // reported by IsEncrypted. `title` 1..99 is made current when it exists (a failure to
    // play it leaves the disc open without a title); `reserved` must be 0. True when the
    // disc is open. A second call closes the first disc.
    bool OpenDVD(const std::string& discPath, const std::string& rootPath,
                 const std::string& devicePath, bool isProtected, int title, int reserved);

    // The title whose bytes DVDRead serves (also after they have been read to the end), 0
    // before a successful PlayTitle. A new reader of the same title must first seek to 0:
    // the byte stream goes on from wherever the previous reader left it.
    int GetCurrentTitle() const;
    // Makes `title` current and positions its byte stream at 0. False (and no title
    // current) when it does not exist or cannot be read.
    bool PlayTitle(int title);
    // "dvd://" + disc path + ":title=" + the current title (no suffix without a title):
    // the name the title's demuxer is given, also used in messages.
    std::string GetURL() const;

    // True when no disc is open: nothing can be read.
    bool IsDeviceNull() const;
    // True when the disc looks CSS protected: the caller's detection, scrambled sectors at
    // the start of a title set, or scrambled sectors met while reading. Only reported.
    bool IsEncrypted() const;

    // Audio and subpicture streams of the current title's program chain (0 without a title).
    int GetAudioTrackCount() const;
    int GetSubtitleTrackCount() const;
    // The logical audio track (0..7) that carries a physical audio substream. `stream` is
    // the substream id with its top bit flipped: 0x00-0x07 AC-3, 0x08-0x0F DTS, 0x20-0x27
    // LPCM, 0x40-0x47 MPEG audio. 0xFF when no track carries it.
    unsigned char GetAudioLogicalStream(unsigned char stream) const;
    // Channel count and sample rate (Hz) of a logical audio track, from the title set's
    // audio attributes. False when the track does not exist or the value is unknown.
    bool GetChannels(unsigned char track, int& channels) const;
    bool GetSampleFrequency(unsigned char track, int& rate) const;
    // The two-letter language of the track that carries a physical audio substream
    // (`track` = stream id - 128, e.g. 0 for AC-3 substream 0x80). False when unknown.
    bool GetAudioTrackLanguage(std::string& language, int track) const;
    // The physical subpicture substream (0..31, stream id 0x20 + n) shown for subpicture
    // stream `spu` (0..31) of the current title; negative when the stream is not used.
    int8_t GetSpuLogicalStream(unsigned char spu) const;
    // The language of subpicture stream `spu`: two letters, the first in the high byte;
    // 0 when unknown.
    uint16_t GetSpuStreamToLang(unsigned char spu) const;

    // Fills `title` with the disc's title string and returns 0; any other result (1) means
    // the disc has none and leaves `title` unchanged.
    int GetTitleString(std::string& title) const;
    // Duration of a title in microseconds, AV_NOPTS_VALUE when unknown.
    int64_t GetTitleDuration(int title) const;
    // Playback position of the navigation within the current title, microseconds. It moves
    // with the NAV packs read, so it runs ahead of a demuxer by what that has buffered.
    int64_t GetCurrentTime() const;
    // The sum of all title durations in microseconds, AV_NOPTS_VALUE when none is known.
    int64_t GetDiskDuration() const;
    int GetTitleCount() const;
    // Chapters (parts) of a title; 0 when the title does not exist.
    int GetChapterCount(int title) const;

    // The byte stream of the current title, with the libavformat I/O callback conventions:
    // Read returns the count (> 0), AVERROR_EOF at the end or a negative error; Seek
    // returns the new position, answers AVSEEK_SIZE with the title size in bytes, and
    // returns a negative error for positions outside [0, size]. DVDProtocol calls these.
    int ReadBytes(uint8_t* buffer, int size);
    int64_t SeekBytes(int64_t offset, int whence);

private:
    struct NavCloser {
        void operator()(dvdnav_s* nav) const;
    };

    // Fetches the next data sector of the current title into m_block. A unit that cannot
    // be read (a damaged NAV pack, sectors missing from a VOB) is skipped with a warning:
    // reading goes on at the next unit the navigation can read. False at the end of the
    // title (m_atEnd, also when nothing readable follows the damage) or when the navigation
    // itself fails (m_readError).
    bool FetchSector();
    // One step of FetchSector: the next sector from libdvdnav. Fails without a word when
    // libdvdnav does (`failed` tells it from the title's end).
    bool FetchNextBlock(bool& failed);
    // After libdvdnav failed to read on from sector `lastGood` (-1: from the title's start):
    // positions m_block on the first sector of the first unit after it that reads, and
    // says what was skipped. False (the title ends there) when none follows.
    bool SkipDamagedUnits(int64_t lastGood);
    // Jumps to `target` (libdvdnav lands on the start of the unit that holds it) and reads
    // the sector there; true when it lies after `after` in the current title.
    bool ResumeAt(int64_t target, int64_t after);
    // Handles one navigation event that carries no sector; false when it ends the title.
    bool HandleEvent(int event);
    // Reads from the start of the current title again (also after its end was reached).
    bool RestartTitle();
    // Positions m_block on sector `sector` (or the first sector after it when the title
    // has a gap there). False when the title cannot be read up to it.
    bool PositionOnSector(int64_t sector);
    bool InCurrentTitle() const;
    // Copies what the current title's program chain says about its streams, while the
    // navigation is inside it, so that the answers hold after reading has left the title.
    void CacheTitleStreams();
    int64_t TitleSize() const { return m_titleSectors * SECTOR_SIZE; }
    int64_t Position() const;

    std::unique_ptr<dvdnav_s, NavCloser> m_nav;
    std::string m_discPath;
    bool m_isProtected = false;
    bool m_scrambledAtOpen = false;
    bool m_scrambledSeen = false;

    int m_title = 0;
    int64_t m_titleSectors = 0;
    // The sector in m_block (valid when m_haveBlock), its title sector number (-1: before
    // the first) and how much of it has been delivered (SECTOR_SIZE: all of it). The byte
    // position is m_blockSector * SECTOR_SIZE + m_blockOffset.
    std::array<uint8_t, SECTOR_SIZE> m_block{};
    bool m_haveBlock = false;
    int64_t m_blockSector = -1;
    int m_blockOffset = SECTOR_SIZE;
    bool m_atEnd = false;
    bool m_readError = false;
    bool m_stopped = false;  // the navigation met the end of the disc's program
    // Navigation clock at the last NAV pack of the title, microseconds.
    int64_t m_navTime = 0;

    // Streams of the current title. Substreams are -1 for unused streams; languages are
    // two letters, high byte first, 0 when unknown; sample rate 0 when unknown.
    struct AudioTrack {
        int substream = -1;
        int channels = 0;
        int sampleRate = 0;
        uint16_t language = 0;
    };
    struct SubpictureTrack {
        int substream = -1;
        uint16_t language = 0;
    };
    std::array<AudioTrack, 8> m_audio{};
    std::array<SubpictureTrack, 32> m_subpictures{};
};

// libavformat custom I/O callbacks over a DVDWrapperContext passed as `opaque`. Neither
// lets an exception escape.
namespace DVDProtocol {
int DVDRead(void* opaque, unsigned char* buf, int size);
int64_t DVDSeek(void* opaque, int64_t offset, int whence);
}  // namespace DVDProtocol

}  // namespace Quilex::Proc

#pragma GCC visibility pop
