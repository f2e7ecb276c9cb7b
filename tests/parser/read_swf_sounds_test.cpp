// SWF movies with event sounds: sounds stored whole in one DefineSound tag, next to the
// streamed sound and the video. The demuxer delivers such a sound only when it meets its
// tag for the first time, so every read, after opening and after a rewind, must still
// bring each of them once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "parser/ParserSupport.h"

using namespace test;
using namespace Quilex;

namespace {

Proc::SettingsParser OwnStreamDurations() {
    Proc::SettingsParser settings;
    settings.streamDurationMode = 3;
    return settings;
}

// Opens by path, or from the file's bytes (a source without a path).
SP<Proc::IParser> Open(const std::string& path, bool byBytes) {
    if (!byBytes) {
        return OpenParser(path, OwnStreamDurations());
    }
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return Proc::ParserFF::Create(Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size()),
                                  OwnStreamDurations(), nullptr);
}

// What libavformat reads of the streams the parser describes.
std::map<unsigned, StreamTotals> DescribedTotals(const std::string& path, unsigned streams) {
    std::map<unsigned, StreamTotals> totals = PlainReadTotals(path);
    std::erase_if(totals, [streams](const auto& entry) { return entry.first >= streams; });
    return totals;
}

}  // namespace

TEST(ReadSWFSounds, EventSoundsAreDescribedAndDeliveredAfterEveryRewind) {
    const struct {
        const char* file;
        bool byBytes;
    } cases[] = {{"rw_swf_sounds.swf", false},
                 {"rw_swf_sounds.swf", true},
                 {"rw_swf_sounds_compressed.swf", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.byBytes ? " from bytes" : " by path"));
        const std::string path = GeneratedMedia(c.file);
        const SP<Proc::IParser> parser = Open(path, c.byBytes);
        // The streamed MP3 sound, the video and the three event sounds (PCM, MP3, PCM).
        ASSERT_EQ(parser->GetStreamCount(), 5u);
        EXPECT_EQ(parser->GetStreamType(1), MEDIA_TYPE_VIDEO);
        for (Index sound : {0u, 2u, 3u, 4u}) {
            EXPECT_EQ(parser->GetStreamType(sound), MEDIA_TYPE_AUDIO) << sound;
        }

        // Each event sound lasts as its samples.
        EXPECT_NEAR(parser->GetStreamDuration(2), ONE_SECOND / 2, 1000);
        EXPECT_NEAR(parser->GetStreamDuration(3), ONE_SECOND, ONE_SECOND / 10);
        EXPECT_NEAR(parser->GetStreamDuration(4), ONE_SECOND / 4, 1000);

        const auto expected = DescribedTotals(path, 5);
        ASSERT_EQ(expected.size(), 5u);
        const auto packets = ReadPackets(*parser);
        EXPECT_EQ(Totals(packets), expected) << "read after opening";
        // The movie lasts as its streamed sound, which ends before the video (2 s of
        // both; libavformat reads the compressed copy only up to 1.7 s), not as its
        // shortest event sound.
        EXPECT_NEAR(parser->GetDuration(), PresentationEnd(OfStream(packets, 0)), 1000);
        EXPECT_GT(parser->GetDuration(), ONE_SECOND * 3 / 2);
        parser->Seek(parser->GetSeekStream(), 0);
        EXPECT_EQ(Totals(ReadPackets(*parser)), expected) << "read after a seek to 0";
        parser->Seek(2, 0);
        EXPECT_EQ(Totals(ReadPackets(*parser)), expected) << "read after a seek on a sound";
    }
}

TEST(ReadSWFSounds, SoundDefinedPastWhatProbingReadIsDroppedNotMisdelivered) {
    const std::string path = GeneratedMedia("rw_swf_late_sound.swf");
    const SP<Proc::IParser> parser = OpenParser(path, OwnStreamDurations());
    // The MP3 sound, the video and the first event sound; the second comes 7 s in.
    ASSERT_EQ(parser->GetStreamCount(), 3u);
    ASSERT_EQ(PlainReadTotals(path).size(), 4u) << "libavformat meets the late sound";
    EXPECT_LT(parser->GetSeekStream(), 3u);
    EXPECT_NEAR(parser->GetDuration(), 8 * ONE_SECOND, ONE_SECOND / 10);
    EXPECT_NEAR(parser->GetStreamDuration(2), ONE_SECOND / 2, 1000);

    const auto expected = DescribedTotals(path, 3);
    EXPECT_EQ(Totals(ReadPackets(*parser)), expected) << "read after opening";
    parser->Seek(parser->GetSeekStream(), 0);
    EXPECT_EQ(Totals(ReadPackets(*parser)), expected) << "read after a seek to 0";
}
