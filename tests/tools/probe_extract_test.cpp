// quilex-probe extract: the written elementary streams must be what a player reads back
// with the frames and duration of the source stream.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tools/ProbeRun.h"

namespace {

using probe::json;
using probe::Quote;

struct Extracted {
    probe::Result result;
    std::string output;
};

Extracted Extract(const std::string& source, int stream, const std::string& scratch,
                  const std::string& name) {
    Extracted e;
    e.output = scratch + "/" + name;
    e.result = probe::Run("extract " + Quote(source) + " --stream " + std::to_string(stream) +
                          " --output " + Quote(e.output));
    return e;
}

// Frames ffprobe decodes from a file (its first stream).
int64_t DecodedFrames(const std::string& path) {
    json streams = probe::FFprobe("-count_frames -show_entries stream=nb_read_frames", path);
    return std::stoll(streams["streams"][0]["nb_read_frames"].get<std::string>());
}

// The extracted stream holds the source stream's packets one for one (same count and
// summed duration, within `tolerance` seconds) and every one of them decodes. Raw video
// streams carry no timestamps: ffprobe times them at their coded frame rate, or 25 fps,
// so their duration is comparable only for sources made at that rate (tolerance < 0:
// not compared).
void ExpectSameStream(const std::string& source, int stream, const std::string& extracted,
                      double tolerance = 0.001) {
    const probe::PacketTotals expected = probe::FFprobePackets(source, stream);
    const probe::PacketTotals got = probe::FFprobePackets(extracted, 0);
    ASSERT_GT(expected.count, 0u);
    EXPECT_EQ(got.count, expected.count);
    if (tolerance >= 0) {
        EXPECT_NEAR(got.duration, expected.duration, tolerance);
    }
    EXPECT_EQ(DecodedFrames(extracted), static_cast<int64_t>(expected.count));
}

TEST(ProbeExtract, H264FromMp4IsAnnexBThatDecodes) {
    const std::string scratch = probe::ScratchDir("extract-h264");
    const std::string source = test::GeneratedMedia("probe_h264_aac.mp4");
    const auto e = Extract(source, 0, scratch, "video.h264");
    ASSERT_EQ(e.result.status, 0) << e.result.err;

    const auto bytes = test::ReadFileBytes(e.output);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 5),
              (std::vector<unsigned char>{0, 0, 0, 1, 0x67}))
        << "an Annex B stream opening with its SPS";
    json codec = probe::FFprobe("-show_entries stream=codec_name,width,height", e.output);
    EXPECT_EQ(codec["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(codec["streams"][0]["width"], 160);
    ExpectSameStream(source, 0, e.output);

    json summary = e.result.Json();
    EXPECT_EQ(summary["codec"], "h264");
    EXPECT_EQ(summary["packets"], 50);
    EXPECT_EQ(summary["size"], bytes.size());
    EXPECT_EQ(summary["output"], e.output);
}

TEST(ProbeExtract, AacFromMp4IsAdtsThatDecodes) {
    const std::string scratch = probe::ScratchDir("extract-aac");
    const std::string source = test::GeneratedMedia("probe_h264_aac.mp4");
    const auto e = Extract(source, 1, scratch, "audio.aac");
    ASSERT_EQ(e.result.status, 0) << e.result.err;

    json codec = probe::FFprobe(
        "-show_entries stream=codec_name,sample_rate,channels:format=format_name", e.output);
    EXPECT_EQ(codec["format"]["format_name"], "aac");
    EXPECT_EQ(codec["streams"][0]["codec_name"], "aac");
    EXPECT_EQ(codec["streams"][0]["sample_rate"], "48000");
    EXPECT_EQ(codec["streams"][0]["channels"], 1);
    // The MP4 shortens its last frame to end the audio at 2 s; ADTS frames all count 1024
    // samples, so the durations may differ by up to one frame.
    ExpectSameStream(source, 1, e.output, 1024.0 / 48000);
}

TEST(ProbeExtract, HevcFromMp4IsAnnexBThatDecodes) {
    const std::string scratch = probe::ScratchDir("extract-hevc");
    const std::string source = test::GeneratedMedia("probe_hevc.mp4");
    const auto e = Extract(source, 0, scratch, "video.hevc");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    json codec = probe::FFprobe("-show_entries stream=codec_name,width,height", e.output);
    EXPECT_EQ(codec["streams"][0]["codec_name"], "hevc");
    EXPECT_EQ(codec["streams"][0]["height"], 120);
    ExpectSameStream(source, 0, e.output);
}

// An ADTS source already carries its headers: the packets are written as they are, so
// the output is the input without a byte changed.
TEST(ProbeExtract, AdtsSourceIsKeptAsItIs) {
    const std::string scratch = probe::ScratchDir("extract-adts");
    const std::string source = test::GeneratedMedia("probe_adts.aac");
    const auto e = Extract(source, 0, scratch, "copy.aac");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    EXPECT_EQ(test::ReadFileBytes(e.output), test::ReadFileBytes(source));
}

// Other codecs go out as their packet payloads: MPEG audio frames are self-framing.
TEST(ProbeExtract, OtherCodecsAreRawPayloads) {
    const std::string scratch = probe::ScratchDir("extract-raw");
    const std::string source = test::GeneratedMedia("probe_wrap.ts");
    const auto e = Extract(source, 1, scratch, "audio.mp2");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    json codec = probe::FFprobe("-show_entries stream=codec_name", e.output);
    EXPECT_EQ(codec["streams"][0]["codec_name"], "mp2");
    EXPECT_EQ(probe::FFprobePackets(e.output, 0).count, probe::FFprobePackets(source, 1).count);
}

// 2-byte NAL length fields leave no room for start codes in place, so every packet is
// rebuilt; the stream must still decode frame for frame.
TEST(ProbeExtract, TwoByteNalLengthsFromARealFile) {
    const std::string source = test::SharedMedia("mp4_sample_2_byte_NAL_length.mp4");
    if (source.empty()) {
        GTEST_SKIP() << "../shared/media/mp4_sample_2_byte_NAL_length.mp4 is absent";
    }
    const std::string scratch = probe::ScratchDir("extract-nal2");
    const auto e = Extract(source, 0, scratch, "video.h264");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    ExpectSameStream(source, 0, e.output, -1);
}

// A failed extraction leaves no file that looks complete, and the source is never the
// output.
TEST(ProbeExtract, RefusalsLeaveNoOutput) {
    const std::string scratch = probe::ScratchDir("extract-refused");
    const std::string source = test::GeneratedMedia("probe_h264_aac.mp4");
    const auto sameFile =
        probe::Run("extract " + Quote(source) + " --stream 0 --output " + Quote(source));
    EXPECT_EQ(sameFile.status, 1) << sameFile.err;
    EXPECT_EQ(test::ReadFileBytes(source).size(), std::filesystem::file_size(source));
    EXPECT_GT(std::filesystem::file_size(source), 0u);

    const auto missingDir = Extract(source, 0, scratch + "/no/such/dir", "video.h264");
    EXPECT_EQ(missingDir.result.status, 2);
    EXPECT_EQ(missingDir.result.ErrorJson()["path"], source);

    const auto badSource =
        Extract(test::GeneratedMedia("probe_truncated.mp4"), 0, scratch, "x.h264");
    EXPECT_EQ(badSource.result.status, 2);
    EXPECT_FALSE(std::filesystem::exists(badSource.output));
}

// A small tmpfs of its own, which only root may mount; empty Dir() when it could not be.
class SmallDisk {
public:
    explicit SmallDisk(const char* size) {
        char name[] = "/tmp/quilex-small-disk-XXXXXX";
        if (::geteuid() != 0 || !::mkdtemp(name)) {
            return;
        }
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", name, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            m_dir = name;
        } else {
            ::rmdir(name);
        }
    }
    ~SmallDisk() {
        if (!m_dir.empty()) {
            ::umount2(m_dir.c_str(), MNT_DETACH);
            ::rmdir(m_dir.c_str());
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};

// A disk that fills up halfway through the stream: the error object names the source and
// the output, and nothing of the output is left.
TEST(ProbeExtract, FullDiskEndsWithTheErrorObjectAndNoOutput) {
    const SmallDisk disk("32k");
    if (disk.Dir().empty()) {
        GTEST_SKIP() << "a small tmpfs needs root and the right to mount";
    }
    const std::string source = test::GeneratedMedia("read_seek.mp4");
    ASSERT_GT(std::filesystem::file_size(source), 64u * 1024) << "the stream must not fit";
    const auto full = Extract(source, 0, disk.Dir(), "video.m4v");
    EXPECT_EQ(full.result.status, 2) << full.result.err;
    EXPECT_EQ(full.result.out, "");
    json error = full.result.ErrorJson();
    EXPECT_EQ(error["path"], source);
    ASSERT_TRUE(error["error"].is_string()) << error;
    EXPECT_NE(error["error"].get<std::string>().find(full.output), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_empty(disk.Dir()));
}

}  // namespace
