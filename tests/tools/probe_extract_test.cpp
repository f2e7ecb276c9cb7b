// quilex-probe extract: what is written, elementary or in a container of its own, must be
// what a player reads back with the frames (or samples) and duration of the source stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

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

// What a player gets out of a file: the stream's frames (video, subtitles) or samples
// (audio), decoded by ffprobe, which must report no error doing so.
int64_t DecodedUnits(const std::string& path, int stream, const std::string& type) {
    const auto r = probe::RunShell(
        "ffprobe -v error -of json -count_frames -select_streams " + std::to_string(stream) +
        " -show_entries stream=nb_read_frames:frame=nb_samples " + Quote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << path;
    const json decoded = r.Json();
    if (type != "audio") {
        return std::stoll(decoded["streams"][0]["nb_read_frames"].get<std::string>());
    }
    int64_t samples = 0;
    for (const json& frame : decoded.value("frames", json::array())) {
        samples += frame.value("nb_samples", 0);
    }
    return samples;
}

namespace {

// The index of the first stream of `codec` in the file, -1 when none is.
int FirstStreamOfCodec(const std::string& path, const std::string& codec) {
    const json streams = probe::FFprobe("-show_entries stream=index,codec_name", path)["streams"];
    for (const json& stream : streams) {
        if (stream.value("codec_name", "") == codec) {
            return stream.value("index", -1);
        }
    }
    return -1;
}

}  // namespace

// Each codec goes into the form its users expect, from files muxed by ffmpeg and by
// mkvmerge: the file is that container, ffmpeg decodes it without a word, and it holds
// as many frames or samples as the source stream.
TEST(ProbeExtract, EachCodecIsWrittenInAFormThatPlays) {
    const std::string scratch = probe::ScratchDir("extract-forms");
    struct Case {
        const char* codec;
        const char* type;
        const char* container;  // as the result names it
        const char* name;       // the output's name
        const char* format;     // as ffprobe names the written file's format
    };
    const std::vector<Case> matroskaStreams = {
        {"vp9", "video", "ivf", "vp9.ivf", "ivf"},
        {"av1", "video", "ivf", "av1.ivf", "ivf"},
        {"opus", "audio", "ogg", "opus.opus", "ogg"},
        {"vorbis", "audio", "ogg", "vorbis.ogg", "ogg"},
        {"pcm_s16le", "audio", "wav", "pcm.wav", "wav"},
        {"flac", "audio", "flac", "flac.flac", "flac"},
        {"subrip", "subtitle", "srt", "cues.srt", "srt"},
        {"ass", "subtitle", "ass", "cues.ass", "ass"},
        {"webvtt", "subtitle", "webvtt", "cues.vtt", "webvtt"},
        {"mpeg4", "video", "matroska", "mpeg4.mkv", "matroska,webm"},
    };
    std::vector<std::pair<std::string, Case>> cases;
    for (const char* source : {"ext_ffmpeg.mkv", "ext_mkvmerge.mkv"}) {
        for (const Case& c : matroskaStreams) {
            cases.emplace_back(source, c);
        }
    }
    cases.emplace_back("ext_ffmpeg.mp4", Case{"av1", "video", "ivf", "av1.ivf", "ivf"});
    cases.emplace_back("ext_ffmpeg.mp4", Case{"opus", "audio", "ogg", "opus.ogg", "ogg"});
    cases.emplace_back("ext_pcm_be.mov",
                       Case{"pcm_s16be", "audio", "matroska", "pcm.mka", "matroska,webm"});
    cases.emplace_back("probe_subtitle.srt", Case{"subrip", "subtitle", "srt", "cues.srt", "srt"});
    for (const auto& [medium, c] : cases) {
        SCOPED_TRACE(medium + " " + c.codec);
        const std::string source = test::GeneratedMedia(medium);
        // Muxers order the tracks their own way (mkvmerge puts video first on newer
        // releases): the stream is found by its codec.
        const int stream = FirstStreamOfCodec(source, c.codec);
        ASSERT_GE(stream, 0);
        const auto e = Extract(source, stream, scratch, std::string("out-") + c.name);
        ASSERT_EQ(e.result.status, 0) << e.result.err;
        const json summary = e.result.Json();
        EXPECT_EQ(summary["codec"], c.codec);
        EXPECT_EQ(summary["container"], c.container);
        const json written =
            probe::FFprobe("-show_entries format=format_name:stream=codec_name", e.output);
        EXPECT_EQ(written["format"]["format_name"], c.format);
        EXPECT_EQ(written["streams"][0]["codec_name"], c.codec);
        if (std::string(c.type) != "subtitle") {
            const auto decoded =
                probe::RunShell("ffmpeg -nostdin -v error -i " + Quote(e.output) + " -f null -");
            EXPECT_EQ(decoded.status, 0);
            EXPECT_EQ(decoded.err, "");
        }
        // Newer FFmpeg trims an Ogg stream's pre-skip and end padding by its granule
        // positions, a Matroska one's by its codec delay and discard padding: the samples
        // decoded may differ by up to a frame of 1024 between the two.
        const int64_t slack = std::string(c.container) == "ogg" ? 1024 : 0;
        EXPECT_NEAR(DecodedUnits(e.output, 0, c.type), DecodedUnits(source, stream, c.type), slack);
        std::filesystem::remove(e.output);
    }
}

// A file name that names another container than the stream's form is a usage error
// that names the right one; a name this tool does not know is taken as it is. A stream
// that nothing here writes so that it plays is refused with a code, and no file appears.
TEST(ProbeExtract, OutputNamesAndUnwritableStreams) {
    const std::string scratch = probe::ScratchDir("extract-names");
    struct Case {
        const char* medium;
        int stream;
        const char* name;
        const char* rightName;  // the extension the error suggests; null: accepted
        int64_t frames = 0;     // those the accepted file decodes to
    };
    for (const Case& c : {Case{"probe_h264_aac.mp4", 0, "video.mkv", ".h264"},
                          Case{"probe_h264_aac.mp4", 0, "video.MP4", ".h264"},
                          Case{"probe_hevc.mp4", 0, "video.h264", ".hevc"},
                          Case{"ext_ffmpeg.mkv", 0, "vp9.webm", ".ivf"},
                          Case{"ext_ffmpeg.mkv", 2, "opus.wav", ".opus"},
                          Case{"ext_ffmpeg.mkv", 6, "cues.ass", ".srt"},
                          Case{"probe_h264_aac.mp4", 0, "video.264", nullptr, 50},
                          Case{"ext_ffmpeg.mkv", 0, "vp9.bin", nullptr, 10}}) {
        SCOPED_TRACE(c.name);
        const auto e = Extract(test::GeneratedMedia(c.medium), c.stream, scratch, c.name);
        if (c.rightName) {
            EXPECT_EQ(e.result.status, 1);
            EXPECT_NE(e.result.err.find(c.rightName), std::string::npos) << e.result.err;
            EXPECT_FALSE(std::filesystem::exists(e.output));
        } else {
            EXPECT_EQ(e.result.status, 0) << e.result.err;
            EXPECT_EQ(DecodedUnits(e.output, 0, "video"), c.frames);
        }
    }

    const auto refused = Extract(test::GeneratedMedia("ext_mov_text.mp4"), 1, scratch, "cues.srt");
    EXPECT_EQ(refused.result.status, 2);
    EXPECT_EQ(refused.result.ErrorJson()["code"], 42) << refused.result.err;
    EXPECT_NE(refused.result.ErrorJson()["error"].get<std::string>().find("mov_text"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(refused.output));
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

// Damaged packets are left out, each with a warning, and counted; the rest of the stream
// is written and decodes. With nothing left to write the extraction fails.
TEST(ProbeExtract, DamagedPacketsAreLeftOutAndCounted) {
    const std::string scratch = probe::ScratchDir("extract-damaged");
    const auto e = Extract(test::GeneratedMedia("rw_damaged_nal.mp4"), 0, scratch, "v.h264");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    json summary = e.result.Json();
    EXPECT_EQ(summary["packets"], 18);
    EXPECT_EQ(summary["damaged"], 2);
    for (const char* why : {"damaged (out of range)", "damaged (bad naluSize)"}) {
        EXPECT_NE(e.result.err.find(std::string("warning: packet at ")), std::string::npos);
        EXPECT_NE(e.result.err.find(why), std::string::npos) << e.result.err;
    }
    EXPECT_EQ(DecodedFrames(e.output), 18);

    const auto nothing =
        Extract(test::GeneratedMedia("rw_damaged_only.mp4"), 0, scratch, "none.h264");
    EXPECT_EQ(nothing.result.status, 2);
    EXPECT_EQ(nothing.result.ErrorJson()["error"],
              "no packet of stream 0 could be written: out of range");
    EXPECT_FALSE(std::filesystem::exists(nothing.output));
}

// A key frame that carries its own SPS and PPS gets no second copy in front of it.
TEST(ProbeExtract, KeyFramesWithTheirOwnParameterSetsKeepOneCopy) {
    const std::string scratch = probe::ScratchDir("extract-inband");
    const std::string source = test::GeneratedMedia("rw_inband_sets.mp4");
    const auto e = Extract(source, 0, scratch, "v.h264");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    const auto bytes = test::ReadFileBytes(e.output);
    const std::vector<unsigned char> sps{0, 0, 0, 1, 0x67};
    size_t copies = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), sps.begin(), sps.end())) != bytes.end(); ++at) {
        ++copies;
    }
    EXPECT_EQ(copies, 2u) << "one SPS per key frame (at 0 and 1 s)";
    ExpectSameStream(source, 0, e.output);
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

// What the output folder holds: every entry's name and, for files, their bytes (a link
// as "-> target"). Shows at once a changed file, a followed link or a temporary left.
std::map<std::string, std::string> FolderState(const std::string& folder) {
    std::map<std::string, std::string> state;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            state[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else {
            // Short files by content; a stray partial output by its size, so that a
            // failure names it without printing megabytes.
            const std::string content = probe::ReadText(entry.path().string());
            state[name] =
                content.size() <= 64 ? content : std::to_string(content.size()) + " bytes";
        }
    }
    return state;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// An existing output is kept unless --force, and a symbolic link there is never
// followed: with --force the link itself is replaced.
TEST(ProbeExtract, ExistingOutputIsKeptUnlessForcedAndLinksAreNeverFollowed) {
    const std::string scratch = probe::ScratchDir("extract-existing");
    const std::string source = test::GeneratedMedia("probe_adts.aac");
    const std::string output = scratch + "/out.aac";
    const std::string victim = scratch + "/victim.txt";
    WriteText(victim, "victim");

    struct Case {
        const char* what;
        bool link;
        bool force;
        int status;
    };
    for (const Case& c :
         {Case{"file", false, false, 1}, Case{"link", true, false, 1},
          Case{"file, --force", false, true, 0}, Case{"link, --force", true, true, 0}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(output);
        if (c.link) {
            std::filesystem::create_symlink(victim, output);
        } else {
            WriteText(output, "previous");
        }
        const auto before = FolderState(scratch);
        const auto r = probe::Run("extract " + Quote(source) + " --stream 0 --output " +
                                  Quote(output) + (c.force ? " --force" : ""));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(probe::ReadText(victim), "victim");
        if (c.force) {
            EXPECT_FALSE(std::filesystem::is_symlink(output));
            EXPECT_EQ(test::ReadFileBytes(output), test::ReadFileBytes(source));
            EXPECT_EQ(FolderState(scratch).size(), 2u) << "no temporary file is left";
        } else {
            EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
            EXPECT_EQ(FolderState(scratch), before);
        }
    }
}

// Unmounts the file system mounted at a folder when the test ends, however it ends.
struct MountedTmpfs {
    std::string folder;
    bool mounted = false;
    MountedTmpfs(std::string at, const char* options) : folder(std::move(at)) {
        mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    }
    ~MountedTmpfs() {
        if (mounted) {
            ::umount(folder.c_str());
        }
    }
};

// A disk that fills up halfway fails the run and leaves the previous output as it was.
TEST(ProbeExtract, FullDiskLeavesThePreviousOutput) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const MountedTmpfs disk(probe::ScratchDir("extract-full"), "size=64k");
    if (!disk.mounted) {
        GTEST_SKIP() << "can't mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string output = disk.folder + "/video.m2v";
    WriteText(output, "previous");
    const auto r = probe::Run("extract " + Quote(test::GeneratedMedia("probe_long_mpeg2.ts")) +
                              " --stream 0 --force --output " + Quote(output));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(FolderState(disk.folder),
              (std::map<std::string, std::string>{{"video.m2v", "previous"}}));
}

// Runs an extraction whose files may not grow past `maxFileBytes`: the kernel then kills
// it halfway with SIGXFSZ or, when `ignoreSignal`, fails its write. With
// `withoutUnnamedFiles` the tool runs as on a file system that has no unnamed files, so
// its temporary output has a name. Returns the wait status.
int ExtractUnderFileSizeLimit(const std::string& output, rlim_t maxFileBytes, bool ignoreSignal,
                              bool withoutUnnamedFiles = false) {
    const std::string source = test::GeneratedMedia("probe_long_mpeg2.ts");
    const std::string program = test::ProbeBinary();
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{maxFileBytes, maxFileBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        if (withoutUnnamedFiles) {
            ::setenv("LD_PRELOAD", QUILEX_WITHOUT_UNNAMED_FILES, 1);
            // A sanitizer runtime wants to be first; the preloaded library only forwards.
            const char* asan = ::getenv("ASAN_OPTIONS");
            const std::string options =
                std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        ::execl(program.c_str(), "quilex-probe", "extract", source.c_str(), "--stream", "0",
                "--force", "--output", output.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    EXPECT_GT(child, 0);
    ::waitpid(child, &status, 0);
    return status;
}

// A run killed while it writes, or whose write fails halfway, leaves the previous
// output and nothing else, also where the temporary output needs a name.
TEST(ProbeExtract, RunEndedHalfwayLeavesThePreviousOutput) {
    const std::string scratch = probe::ScratchDir("extract-halfway");
    const std::string output = scratch + "/video.m2v";
    for (const bool named : {false, true}) {
        for (const bool killed : {true, false}) {
            SCOPED_TRACE(std::string(killed ? "killed" : "write failed") +
                         (named ? ", named temporary file" : ""));
            WriteText(output, "previous");
            const int status = ExtractUnderFileSizeLimit(output, 1 << 20, !killed, named);
            if (killed) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
            }
            EXPECT_EQ(FolderState(scratch),
                      (std::map<std::string, std::string>{{"video.m2v", "previous"}}));
        }
    }
}

}  // namespace
