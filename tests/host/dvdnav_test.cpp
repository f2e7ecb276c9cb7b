// The DVD navigation library over a disc authored at test time (tests/media/dvdnav.list):
// disc facts, stream attributes, the title byte stream read by libavformat, byte seeking,
// and the volume helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "Host/Core/Path.h"
#include "Host/Core/Volume.h"
#include "Host/DVDNav/DVDWrapperContext.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "support/TestMedia.h"

using namespace Quilex;
using Quilex::Proc::DVDWrapperContext;
namespace DVDProtocol = Quilex::Proc::DVDProtocol;

namespace {

constexpr int64_t ONE_SECOND = 1000000;

// The disc folder (the one that holds VIDEO_TS), or "" with a test failure.
std::string DiscFolder() {
    const std::string ifo = test::GeneratedMedia("dvdnav_disc/VIDEO_TS/VIDEO_TS.IFO");
    return ifo.empty() ? std::string()
                       : ifo.substr(0, ifo.size() - strlen("/VIDEO_TS/VIDEO_TS.IFO"));
}

bool OpenDisc(DVDWrapperContext& dvd, const std::string& folder) {
    return dvd.OpenDVD(folder, folder, "", false, 0, 0);
}

// Every byte of the current title, read through the I/O callback in odd-sized pieces.
std::vector<uint8_t> ReadWholeTitle(DVDWrapperContext& dvd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[5000];
    for (;;) {
        const int n = DVDProtocol::DVDRead(&dvd, buffer, sizeof buffer);
        if (n < 0) {
            EXPECT_EQ(n, AVERROR_EOF);
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::vector<uint8_t> ReadBytes(DVDWrapperContext& dvd, size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    while (done < count) {
        const int n =
            DVDProtocol::DVDRead(&dvd, bytes.data() + done, static_cast<int>(count - done));
        if (n <= 0) {
            break;
        }
        done += n;
    }
    bytes.resize(done);
    return bytes;
}

// libavformat's MPEG-PS demuxer reading the current title through the callbacks, set up
// the way a DVD input context does it.
struct TitleDemuxer {
    FF::IOContextPtr io;
    FF::InputContextPtr format;  // closed before io is freed

    explicit TitleDemuxer(DVDWrapperContext& dvd) {
        constexpr int BUFFER_BYTES = 40960;
        auto* buffer = static_cast<uint8_t*>(av_malloc(BUFFER_BYTES));
        io.reset(avio_alloc_context(buffer, BUFFER_BYTES, 0, &dvd, DVDProtocol::DVDRead, nullptr,
                                    DVDProtocol::DVDSeek));
        AVFormatContext* context = avformat_alloc_context();
        context->pb = io.get();
        if (avformat_open_input(&context, dvd.GetURL().c_str(), av_find_input_format("mpeg"),
                                nullptr) == 0) {
            format.reset(context);
        }
    }
};

struct StreamSummary {
    std::vector<AVCodecID> codecs;
    std::vector<int> packets;
    int64_t lastVideoPts = AV_NOPTS_VALUE;  // microseconds from the first video pts
};

StreamSummary DemuxToTheEnd(AVFormatContext* format) {
    StreamSummary summary;
    int64_t firstVideoPts = AV_NOPTS_VALUE;
    FF::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(format, packet.get()) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        summary.packets.resize(format->nb_streams);
        ++summary.packets[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->pts != AV_NOPTS_VALUE) {
            const int64_t pts = av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q);
            if (firstVideoPts == AV_NOPTS_VALUE) {
                firstVideoPts = pts;
            }
            summary.lastVideoPts = std::max(summary.lastVideoPts, pts - firstVideoPts);
        }
        av_packet_unref(packet.get());
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        summary.codecs.push_back(format->streams[i]->codecpar->codec_id);
    }
    summary.packets.resize(format->nb_streams);
    return summary;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DVDNavigation : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = DiscFolder();
        ASSERT_FALSE(m_folder.empty());
        ASSERT_TRUE(OpenDisc(m_dvd, m_folder));
    }

    std::string m_folder;
    DVDWrapperContext m_dvd;
};

}  // namespace

TEST_F(DVDNavigation, KnowsTitlesChaptersAndDurations) {
    EXPECT_FALSE(m_dvd.IsDeviceNull());
    EXPECT_FALSE(m_dvd.IsEncrypted());
    EXPECT_EQ(m_dvd.GetCurrentTitle(), 0);
    ASSERT_EQ(m_dvd.GetTitleCount(), 2);
    EXPECT_EQ(m_dvd.GetChapterCount(1), 2);
    EXPECT_EQ(m_dvd.GetChapterCount(2), 1);
    // The authored lengths are 3 s and 2 s; cell times are rounded to frames.
    EXPECT_NEAR(m_dvd.GetTitleDuration(1), 3 * ONE_SECOND, ONE_SECOND / 5);
    EXPECT_NEAR(m_dvd.GetTitleDuration(2), 2 * ONE_SECOND, ONE_SECOND / 5);
    EXPECT_EQ(m_dvd.GetDiskDuration(), m_dvd.GetTitleDuration(1) + m_dvd.GetTitleDuration(2));
    // A folder copy has no volume name to take the disc title from.
    std::string name = "untouched";
    EXPECT_NE(m_dvd.GetTitleString(name), 0);
    EXPECT_EQ(name, "untouched");
    for (int missing : {0, 3, -1}) {
        EXPECT_EQ(m_dvd.GetChapterCount(missing), 0) << missing;
        EXPECT_EQ(m_dvd.GetTitleDuration(missing), AV_NOPTS_VALUE) << missing;
    }
}

TEST_F(DVDNavigation, PlaysOnlyTitlesThatExist) {
    EXPECT_EQ(m_dvd.GetURL(), "dvd://" + m_folder);
    for (int missing : {0, 3, -1, 100}) {
        EXPECT_FALSE(m_dvd.PlayTitle(missing)) << missing;
        EXPECT_EQ(m_dvd.GetCurrentTitle(), 0);
        uint8_t byte;
        EXPECT_LT(DVDProtocol::DVDRead(&m_dvd, &byte, 1), 0);
        EXPECT_LT(DVDProtocol::DVDSeek(&m_dvd, 0, AVSEEK_SIZE), 0);
    }
    ASSERT_TRUE(m_dvd.PlayTitle(2));
    EXPECT_EQ(m_dvd.GetCurrentTitle(), 2);
    EXPECT_EQ(m_dvd.GetURL(), "dvd://" + m_folder + ":title=2");
}

TEST_F(DVDNavigation, DescribesTheStreamsOfTheCurrentTitle) {
    EXPECT_EQ(m_dvd.GetAudioTrackCount(), 0);  // no title yet
    ASSERT_TRUE(m_dvd.PlayTitle(1));
    EXPECT_EQ(m_dvd.GetAudioTrackCount(), 1);
    EXPECT_EQ(m_dvd.GetSubtitleTrackCount(), 1);

    // AC-3 substream 0x80 as the caller passes it: (id & 0xFF) ^ 0x80.
    const unsigned char track = m_dvd.GetAudioLogicalStream(0x80 ^ 0x80);
    EXPECT_EQ(track, 0);
    EXPECT_EQ(m_dvd.GetAudioLogicalStream(0x81 ^ 0x80), 0xFF);  // substream not used
    int channels = 0, rate = 0;
    EXPECT_TRUE(m_dvd.GetChannels(track, channels));
    EXPECT_EQ(channels, 2);
    EXPECT_TRUE(m_dvd.GetSampleFrequency(track, rate));
    EXPECT_EQ(rate, 48000);
    EXPECT_FALSE(m_dvd.GetChannels(1, channels));
    std::string language;
    EXPECT_TRUE(m_dvd.GetAudioTrackLanguage(language, 0x80 - 128));
    EXPECT_EQ(language, "de");
    EXPECT_FALSE(m_dvd.GetAudioTrackLanguage(language, 1));

    EXPECT_EQ(m_dvd.GetSpuLogicalStream(0), 0);  // shown as substream 0x20
    EXPECT_EQ(m_dvd.GetSpuStreamToLang(0), ('e' << 8) | 'n');
    for (unsigned char unused : {1, 31, 32, 63}) {
        EXPECT_LT(m_dvd.GetSpuLogicalStream(unused), 0) << int(unused);
        EXPECT_EQ(m_dvd.GetSpuStreamToLang(unused), 0) << int(unused);
    }

    // The answers stay those of the title after its data has been read to the end.
    ReadWholeTitle(m_dvd);
    EXPECT_EQ(m_dvd.GetAudioTrackCount(), 1);
    EXPECT_TRUE(m_dvd.GetChannels(track, channels));
    EXPECT_EQ(m_dvd.GetSpuLogicalStream(0), 0);
}

TEST_F(DVDNavigation, TitleBytesAreTheDiscSectorsInPlaybackOrder) {
    // One title set: title 1's cells come first in VTS_01_1.VOB, title 2's follow.
    const std::vector<uint8_t> vob = FileBytes(m_folder + "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_TRUE(m_dvd.PlayTitle(1));
    const int64_t size1 = DVDProtocol::DVDSeek(&m_dvd, 0, AVSEEK_SIZE);
    const std::vector<uint8_t> title1 = ReadWholeTitle(m_dvd);
    ASSERT_TRUE(m_dvd.PlayTitle(2));
    const int64_t size2 = DVDProtocol::DVDSeek(&m_dvd, 0, AVSEEK_SIZE);
    const std::vector<uint8_t> title2 = ReadWholeTitle(m_dvd);

    ASSERT_GT(size1, 0);
    EXPECT_EQ(size1 % DVDWrapperContext::SECTOR_SIZE, 0);
    EXPECT_EQ(static_cast<int64_t>(title1.size()), size1);
    EXPECT_EQ(static_cast<int64_t>(title2.size()), size2);
    ASSERT_EQ(static_cast<int64_t>(vob.size()), size1 + size2);
    EXPECT_TRUE(std::equal(title1.begin(), title1.end(), vob.begin()));
    EXPECT_TRUE(std::equal(title2.begin(), title2.end(), vob.begin() + size1));
    // Each VOBU starts with its NAV pack (private stream 2 after the pack and system headers).
    EXPECT_EQ(title1[14 + 3], 0xBB);
    EXPECT_EQ(title1[14 + 6 + 18 + 3], 0xBF);
}

TEST_F(DVDNavigation, LibavformatDemuxesATitle) {
    ASSERT_TRUE(m_dvd.PlayTitle(1));
    TitleDemuxer demuxer(m_dvd);
    ASSERT_TRUE(demuxer.format);
    ASSERT_GE(avformat_find_stream_info(demuxer.format.get(), nullptr), 0);
    const StreamSummary summary = DemuxToTheEnd(demuxer.format.get());

    std::vector<AVCodecID> sorted = summary.codecs;
    std::sort(sorted.begin(), sorted.end());
    std::vector<AVCodecID> expected = {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_DVD_SUBTITLE,
                                       AV_CODEC_ID_AC3, AV_CODEC_ID_DVD_NAV};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    for (size_t i = 0; i < summary.packets.size(); ++i) {
        EXPECT_GT(summary.packets[i], 0) << avcodec_get_name(summary.codecs[i]);
    }
    // 75 frames at 25 fps: the last one is shown at 2.96 s.
    EXPECT_NEAR(summary.lastVideoPts, 2960000, 100000);
    // The navigation clock followed the reading to the title's end.
    EXPECT_NEAR(m_dvd.GetCurrentTime(), m_dvd.GetTitleDuration(1), ONE_SECOND);
}

TEST_F(DVDNavigation, SeeksByBytes) {
    ASSERT_TRUE(m_dvd.PlayTitle(1));
    const std::vector<uint8_t> all = ReadWholeTitle(m_dvd);
    const int64_t size = static_cast<int64_t>(all.size());
    ASSERT_GT(size, 100 * 2048);

    // Forward and backward, short and long, inside a sector and on its edges, after the
    // end has been read (the navigation has left the title by then).
    const int64_t targets[] = {0,        5 * 2048 + 100, 3,           size / 2,  2048 - 1,
                               size - 1, size / 3 + 7,   size - 5000, 90 * 2048, 91 * 2048 + 2047};
    for (const int64_t target : targets) {
        ASSERT_EQ(DVDProtocol::DVDSeek(&m_dvd, target, SEEK_SET), target);
        const std::vector<uint8_t> bytes = ReadBytes(m_dvd, 3000);
        const size_t expected = std::min<int64_t>(3000, size - target);
        ASSERT_EQ(bytes.size(), expected) << target;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + target)) << target;
    }

    // A forward jump too long to read on that stays inside one VOBU: libdvdnav would move
    // to the next VOBU, past the target. VOBUs start with a NAV pack (system header 0xBB).
    std::vector<int64_t> vobus;
    for (int64_t sector = 0; sector * 2048 < size; ++sector) {
        if (all[sector * 2048 + 17] == 0xBB) {
            vobus.push_back(sector);
        }
    }
    ASSERT_GE(vobus.size(), 3u);
    size_t longest = 0;
    for (size_t k = 0; k + 1 < vobus.size(); ++k) {
        if (vobus[k + 1] - vobus[k] > vobus[longest + 1] - vobus[longest]) {
            longest = k;
        }
    }
    ASSERT_GT(vobus[longest + 1] - vobus[longest], 17);
    // The navigation clock follows the seeks: it reads each VOBU's NAV pack.
    int64_t previousTime = -1;
    for (const int64_t vobu : vobus) {
        ASSERT_EQ(DVDProtocol::DVDSeek(&m_dvd, vobu * 2048, SEEK_SET), vobu * 2048);
        ASSERT_EQ(ReadBytes(m_dvd, 1).size(), 1u);
        EXPECT_GT(m_dvd.GetCurrentTime(), previousTime) << vobu;
        previousTime = m_dvd.GetCurrentTime();
    }
    EXPECT_LT(previousTime, m_dvd.GetTitleDuration(1));
    for (const int64_t target : {vobus[longest] * 2048 + 1, (vobus[longest + 1] - 1) * 2048 + 5}) {
        ASSERT_EQ(DVDProtocol::DVDSeek(&m_dvd, target, SEEK_SET), target);
        const std::vector<uint8_t> bytes = ReadBytes(m_dvd, 100);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + target)) << target;
    }

    ASSERT_EQ(DVDProtocol::DVDSeek(&m_dvd, 10000, SEEK_SET), 10000);
    EXPECT_EQ(DVDProtocol::DVDSeek(&m_dvd, 5000, SEEK_CUR), 15000);
    EXPECT_EQ(ReadBytes(m_dvd, 1)[0], all[15000]);
    EXPECT_EQ(DVDProtocol::DVDSeek(&m_dvd, -2048, SEEK_END), size - 2048);
    EXPECT_EQ(ReadBytes(m_dvd, 1)[0], all[size - 2048]);
    EXPECT_EQ(DVDProtocol::DVDSeek(&m_dvd, 0, AVSEEK_SIZE), size);

    // Outside the title: refused, and the position stays usable.
    EXPECT_LT(DVDProtocol::DVDSeek(&m_dvd, -1, SEEK_SET), 0);
    EXPECT_LT(DVDProtocol::DVDSeek(&m_dvd, size + 1, SEEK_SET), 0);
    EXPECT_LT(DVDProtocol::DVDSeek(&m_dvd, 0, 12345), 0);
    // At the very end nothing is left.
    ASSERT_EQ(DVDProtocol::DVDSeek(&m_dvd, size, SEEK_SET), size);
    uint8_t byte;
    EXPECT_EQ(DVDProtocol::DVDRead(&m_dvd, &byte, 1), AVERROR_EOF);
    ASSERT_EQ(DVDProtocol::DVDSeek(&m_dvd, size - 1, SEEK_SET), size - 1);
    EXPECT_EQ(ReadBytes(m_dvd, 2), std::vector<uint8_t>{all[size - 1]});
}

TEST_F(DVDNavigation, LibavformatSeeksInATitleByBytes) {
    ASSERT_TRUE(m_dvd.PlayTitle(2));
    TitleDemuxer demuxer(m_dvd);
    ASSERT_TRUE(demuxer.format);
    ASSERT_GE(avformat_find_stream_info(demuxer.format.get(), nullptr), 0);
    AVFormatContext* format = demuxer.format.get();
    const int64_t size = avio_size(format->pb);
    ASSERT_GT(size, 0);

    FF::PacketPtr packet(av_packet_alloc());
    const auto firstPositionAfter = [&](int64_t target) {
        EXPECT_GE(av_seek_frame(format, -1, target, AVSEEK_FLAG_BYTE), 0) << target;
        EXPECT_GE(av_read_frame(format, packet.get()), 0) << target;
        const int64_t position = packet->pos;
        av_packet_unref(packet.get());
        return position;
    };
    const int64_t start = firstPositionAfter(0);
    for (const int64_t target : {size / 2, size / 5, size - 20000, int64_t{0}}) {
        const int64_t position = firstPositionAfter(target);
        EXPECT_GE(position, target) << target;
        EXPECT_LT(position, target + 64 * 2048) << target;
    }
    EXPECT_EQ(firstPositionAfter(0), start);
}

TEST(DVDNavigationOpen, RefusesWhatIsNotADisc) {
    const std::string notADisc = test::GeneratedMedia("dvdnav_a.mpg");
    const std::string emptyFolder = test::GeneratedMediaDir() + "/dvdnav_empty_folder";
    ::mkdir(emptyFolder.c_str(), 0700);
    for (const std::string& path :
         {std::string("/nonexistent/dvd"), emptyFolder, notADisc, std::string()}) {
        DVDWrapperContext dvd;
        EXPECT_FALSE(dvd.OpenDVD(path, path, "", false, 0, 0)) << path;
        EXPECT_TRUE(dvd.IsDeviceNull());
        EXPECT_EQ(dvd.GetTitleCount(), 0);
        EXPECT_FALSE(dvd.PlayTitle(1));
    }
}

TEST(DVDNavigationOpen, OpensByRootWhenTheDiscPathIsTheVideoTsFolder) {
    const std::string folder = DiscFolder();
    ASSERT_FALSE(folder.empty());
    DVDWrapperContext dvd;
    // An unusable device path falls back to the root path; a title asked for at open time
    // becomes current.
    ASSERT_TRUE(dvd.OpenDVD(folder + "/VIDEO_TS", folder, "/nonexistent/device", true, 2, 0));
    EXPECT_EQ(dvd.GetTitleCount(), 2);
    EXPECT_EQ(dvd.GetCurrentTitle(), 2);
    EXPECT_TRUE(dvd.IsEncrypted());  // the caller's detection is reported as given
    EXPECT_EQ(dvd.GetURL(), "dvd://" + folder + "/VIDEO_TS:title=2");
    // Reopening replaces the disc.
    ASSERT_TRUE(dvd.OpenDVD(folder, folder, "", false, 0, 0));
    EXPECT_EQ(dvd.GetCurrentTitle(), 0);
    EXPECT_FALSE(dvd.IsEncrypted());
}

TEST(DVDProtocolCallbacks, RefuseAMissingContext) {
    uint8_t byte;
    EXPECT_LT(DVDProtocol::DVDRead(nullptr, &byte, 1), 0);
    EXPECT_LT(DVDProtocol::DVDSeek(nullptr, 0, AVSEEK_SIZE), 0);
}

TEST(CSSDetection, RecognisesScrambledPacks) {
    const std::string folder = DiscFolder();
    ASSERT_FALSE(folder.empty());
    const std::vector<uint8_t> vob = FileBytes(folder + "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_GE(vob.size(), 4u * 2048);
    // The first sector is a NAV pack; find the first video pack after it.
    size_t videoSector = 1;
    while ((videoSector + 1) * 2048 <= vob.size() && vob[videoSector * 2048 + 17] != 0xE0) {
        ++videoSector;
    }
    ASSERT_LT((videoSector + 1) * 2048, vob.size());
    std::vector<uint8_t> video(vob.begin() + videoSector * 2048,
                               vob.begin() + (videoSector + 1) * 2048);
    const std::vector<uint8_t> nav(vob.begin(), vob.begin() + 2048);
    EXPECT_FALSE(Core::IsScrambledSector(nav.data(), nav.size()));
    EXPECT_FALSE(Core::IsScrambledSector(video.data(), video.size()));

    // PES_scrambling_control is bits 5-4 of the byte after PES_packet_length.
    std::vector<uint8_t> scrambled = video;
    scrambled[14 + 6] |= 0x10;
    EXPECT_TRUE(Core::IsScrambledSector(scrambled.data(), scrambled.size()));
    // Cut short, or not a pack at all: not scrambled, and never read past the data.
    EXPECT_FALSE(Core::IsScrambledSector(scrambled.data(), 20));
    EXPECT_FALSE(Core::IsScrambledSector(scrambled.data() + 1, scrambled.size() - 1));
    EXPECT_FALSE(Core::IsScrambledSector(nullptr, 0));

    EXPECT_FALSE(Core::HasScrambledTitleSectors(folder));
    EXPECT_FALSE(Core::HasScrambledTitleSectors("/nonexistent"));
    // A folder that is no mounted volume has no device to ask; its sectors are clear.
    EXPECT_FALSE(Core::IsDVDProtected(folder));
}

TEST(Volume, ParsesMountInfo) {
    const std::string text =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw\n"
        "40 28 11:0 / /media/My\\040DVD\\134x ro,relatime - udf /dev/sr0 ro\n"
        "garbage\n"
        "41 28 x:y / /bad rw - ext4 /dev/x rw\n"
        "42 28 8:1 / /no-separator rw ext4 /dev/sda1 rw\n"
        "\n"
        "43 28 7:0 / /mnt/iso ro - iso9660 /dev/loop0 ro";
    const std::vector<Core::MountInfoEntry> entries = Core::ParseMountInfo(text);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].mountPoint, "/proc");
    EXPECT_EQ(entries[0].major, 0u);
    EXPECT_EQ(entries[1].mountPoint, "/");
    EXPECT_EQ(entries[1].major, 254u);
    EXPECT_EQ(entries[1].source, "/dev/vda");
    EXPECT_EQ(entries[2].mountPoint, "/media/My DVD\\x");
    EXPECT_EQ(entries[2].major, 11u);
    EXPECT_EQ(entries[2].minor, 0u);
    EXPECT_EQ(entries[2].source, "/dev/sr0");
    EXPECT_EQ(entries[3].mountPoint, "/mnt/iso");
    EXPECT_EQ(entries[3].source, "/dev/loop0");
}

TEST(Volume, FindsTheBlockDeviceOfAMountPointOnly) {
    for (const std::string& path : {test::GeneratedMediaDir(), std::string("/nonexistent"),
                                    std::string(), std::string("/proc")}) {
        EXPECT_EQ(Core::ObtainFullBSDDevicePathForVolumePath(path, false), "") << path;
    }
    // "/" is a mount point everywhere; whether a block device backs it depends on the machine.
    const std::string root = Core::ObtainFullBSDDevicePathForVolumePath("/", false);
    if (root.empty()) {
        GTEST_SKIP() << "the root file system has no block device here";
    }
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0) << root;
    EXPECT_TRUE(S_ISBLK(st.st_mode)) << root;
    const std::string whole = Core::ObtainFullBSDDevicePathForVolumePath("/", true);
    EXPECT_EQ(root.rfind(whole, 0), 0u) << whole << " is not the disk of " << root;
}
