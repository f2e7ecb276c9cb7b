// A source is read on its own: whatever its bytes name (playlists, manifests, concat
// lists, network descriptions, VobSub companions, MOV external tracks, numbered image
// sequences) and whatever its path looks like ("concat:a.mp4|b.mp4"), the parser opens
// nothing but the source, for path inputs and byte inputs alike.
//
// Every file a source names is a FIFO without a writer (a trap): opening one would block,
// so a watcher thread notices any reader that comes, lets it through with an empty
// stream and records it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/Parsers/ParserFF/Export.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "parser/ParserSupport.h"

using namespace Quilex;
using namespace Quilex::Proc;
namespace fs = std::filesystem;

namespace {

// FIFOs that record whether anything opened them for reading.
class Traps {
public:
    Traps() : m_watcher([this] { Watch(); }) {}
    ~Traps() {
        m_stop = true;
        m_watcher.join();
    }
    Traps(const Traps&) = delete;
    Traps& operator=(const Traps&) = delete;

    void Add(const fs::path& path) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
        std::lock_guard lock(m_mutex);
        m_paths.push_back(path);
    }
    // The traps opened so far, one line each.
    std::string Opened() {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    void Watch() {
        while (!m_stop) {
            {
                std::lock_guard lock(m_mutex);
                for (const fs::path& path : m_paths) {
                    // Succeeds only while a reader has the FIFO open (or waits in open):
                    // closing it at once gives that reader an empty stream.
                    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        close(fd);
                        m_opened += path.string() + "\n";
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::mutex m_mutex;
    std::vector<fs::path> m_paths;
    std::string m_opened;
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

// A fresh folder for one test's sources and traps, removed afterwards.
class Folder {
public:
    Folder() {
        std::string pattern = test::GeneratedMediaDir() + "/confinement-XXXXXX";
        m_path = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
        EXPECT_FALSE(m_path.empty()) << std::strerror(errno);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const fs::path& Path() const { return m_path; }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        const fs::path file = m_path / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    fs::path m_path;
};

std::string ReadBytes(const std::string& path) {
    const std::vector<unsigned char> bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A QuickTime file whose track lives in another file: its data reference is a
// Macintosh alias (not self-contained) naming `aliasPath`, one folder level resolved
// against the source's own folder, as QuickTime reference movies store it. Built from
// a file ffmpeg made with its movie box last, so no sample offset moves.
std::string WithExternalTrack(const std::string& mov, const std::string& aliasPath) {
    const auto be16 = [](std::string& out, unsigned v) {
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
    };
    const auto be32 = [&be16](std::string& out, uint32_t v) {
        be16(out, v >> 16);
        be16(out, v & 0xFFFF);
    };
    // The alias record as the MOV demuxer reads it: 10 bytes, volume name (1 + 27),
    // 12 bytes, file name (1 + 63), 16 bytes, folder levels from and to, 16 bytes, then
    // typed entries up to type -1; type 2 is the absolute path.
    std::string record(150, '\0');
    const std::string fileName = fs::path(aliasPath).filename().string();
    record[50] = static_cast<char>(fileName.size());
    record.replace(51, fileName.size(), fileName);
    record[130] = 0, record[131] = 1, record[132] = 0, record[133] = 1;
    be16(record, 2);
    be16(record, static_cast<unsigned>(aliasPath.size()));
    record += aliasPath + (aliasPath.size() % 2 ? std::string(1, '\0') : std::string());
    be16(record, 0xFFFF);
    be16(record, 0);
    std::string alias;
    be32(alias, static_cast<uint32_t>(12 + record.size()));
    alias += "alis";
    be32(alias, 0);  // flags 0: the data is elsewhere
    alias += record;

    // Rewrites every dref on the way down to it, fixing the sizes of its parents.
    const std::function<std::string(const std::string&)> rewrite = [&](const std::string& in) {
        std::string out;
        for (size_t at = 0; at + 8 <= in.size();) {
            const auto byte = [&](size_t i) { return static_cast<uint32_t>(uint8_t(in[at + i])); };
            const uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
            if (size < 8 || at + size > in.size()) {
                ADD_FAILURE() << "unexpected box layout";
                return in;
            }
            const std::string type = in.substr(at + 4, 4);
            std::string payload = in.substr(at + 8, size - 8);
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" ||
                type == "dinf") {
                payload = rewrite(payload);
            } else if (type == "dref") {
                payload.clear();
                be32(payload, 0);  // version and flags
                be32(payload, 1);  // one entry
                payload += alias;
            }
            be32(out, static_cast<uint32_t>(8 + payload.size()));
            out += type + payload;
            at += size;
        }
        return out;
    };
    return rewrite(mov);
}

enum class Outcome { Refused, Opens, Either };

struct Source {
    const char* name;
    std::string fileName;  // with the extension it is offered under
    std::string bytes;
    std::vector<std::string> traps;  // the files its bytes or its name point at
    Outcome outcome;
    // Checks an opened parser (Opens only).
    std::function<void(const SP<IParser>&)> check;
};

size_t CountPackets(const SP<IParser>& parser) {
    size_t count = 0;
    while (parser->Read()) {
        ++count;
    }
    return count;
}

std::vector<Source> Sources(const fs::path& dir) {
    const std::string victim = (dir / "victim.ts").string();
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    const std::string mp4 = ReadBytes(test::GeneratedMedia("po_mpeg4_aac.mp4"));
    const std::string png = ReadBytes(test::GeneratedMedia("confine_one.png"));
    const std::string mov = ReadBytes(test::GeneratedMedia("confine_video.mov"));
    return {
        {"HLS playlist naming an absolute path",
         "playlist.mp4",
         playlist + "#EXTINF:1,\n" + victim + "\n#EXT-X-ENDLIST\n",
         {"victim.ts"},
         Outcome::Refused,
         {}},
        {"HLS playlist naming a file URL",
         "playlist.ts",
         playlist + "#EXTINF:1,\nfile://" + victim + "\n#EXT-X-ENDLIST\n",
         {"victim.ts"},
         Outcome::Refused,
         {}},
        {"HLS playlist naming a relative path",
         "playlist.mkv",
         playlist + "#EXTINF:1,\n../" + dir.filename().string() + "/victim.ts\n#EXT-X-ENDLIST\n",
         {"victim.ts"},
         Outcome::Refused,
         {}},
        {"DASH manifest naming a local file",
         "manifest.mp4",
         "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
         "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\"><Period><AdaptationSet "
         "mimeType=\"video/mp2t\"><Representation id=\"0\" bandwidth=\"1000\"><BaseURL>" +
             victim + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n",
         {"victim.ts"},
         Outcome::Refused,
         {}},
        {"ffconcat list",
         "list.ts",
         "ffconcat version 1.0\nfile victim.ts\nfile victim.ts\n",
         {"victim.ts"},
         Outcome::Refused,
         {}},
        {"SDP description",
         "session.mp4",
         "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
         "m=video 5004 RTP/AVP 96\na=rtpmap:96 H264/90000\n",
         {},
         Outcome::Refused,
         {}},
        {"VobSub index under another name",
         "subs.mp4",
         "# VobSub index file, v7 (do not modify this line!)\nsize: 720x576\n"
         "id: en, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n",
         {"subs.sub"},
         Outcome::Refused,
         {}},
        {"Magic Lantern recording beside its companion file",
         "clip.mp4",
         std::string("MLVI\x34\0\0\0v2.0", 12) + std::string(40, '\0'),
         {"clip.m00"},
         Outcome::Refused,
         {}},
        {"image named like a numbered sequence",
         "img%03d.png",
         png,
         {"img000.png", "img001.png", "img002.png", "img003.png"},
         Outcome::Opens,
         [](const SP<IParser>& parser) {
             ASSERT_EQ(parser->GetStreamCount(), 1u);
             EXPECT_EQ(CountPackets(parser), 1u);  // one picture, not a sequence
         }},
        {"image named like a glob",
         "img*.png",
         png,
         {"img000.png", "img001.png"},
         Outcome::Opens,
         [](const SP<IParser>& parser) { EXPECT_EQ(CountPackets(parser), 1u); }},
        {"file named like the concat protocol",
         "concat:a.mp4|b.mp4",
         mp4,
         {"a.mp4", "b.mp4"},
         Outcome::Opens,
         [](const SP<IParser>& parser) {
             // Its own two streams, not those of a.mp4 and b.mp4.
             EXPECT_EQ(parser->GetStreamCount(), 2u);
         }},
        // External data references stay off (the MOV demuxer's enable_drefs is 0): the
        // track's data is simply absent.
        {"QuickTime movie with an external track",
         "reference.mov",
         WithExternalTrack(mov, "/Volume/trap.mov"),
         {"trap.mov"},
         Outcome::Either,
         {}},
    };
}

void ExpectConfined(const Source& source, const SP<Core::IDataInput>& input, bool byPath) {
    const auto tracker = MakeRef<test::RecordingTracker>();
    SP<IParser> parser;
    if (const auto e = test::Raised<ParserException>(
            [&] { parser = CreateParserFF(input, SettingsParser(), tracker); })) {
        const std::string description = Core::GetDescription(*e);
        EXPECT_NE(source.outcome, Outcome::Opens) << description;
        if (source.outcome == Outcome::Refused) {
            EXPECT_EQ(test::ErrorCode(*e), TE_NO_INPUT_FORMAT);
            EXPECT_EQ(description.rfind("Unsupported format (", 0), 0u) << description;
            ASSERT_EQ(tracker->exceptions.size(), 1u);
            const std::string extension =
                byPath ? fs::path(source.fileName).extension().string() : "";
            EXPECT_EQ(
                tracker->exceptions[0].message.rfind("Unsupported format " + extension + " (", 0),
                0u)
                << tracker->exceptions[0].message;
        }
        return;
    }
    EXPECT_NE(source.outcome, Outcome::Refused) << "opened";
    if (source.outcome == Outcome::Opens && source.check) {
        source.check(parser);
    }
}

}  // namespace

TEST(SourceConfinement, NothingButTheSourceIsOpenedByPathOrByBytes) {
    Folder folder;
    ASSERT_FALSE(folder.Path().empty());
    Traps traps;
    const std::vector<Source> sources = Sources(folder.Path());
    for (const Source& source : sources) {
        for (const std::string& trap : source.traps) {
            if (!fs::exists(folder.Path() / trap)) {
                traps.Add(folder.Path() / trap);
            }
        }
    }
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const fs::path file = folder.Write(source.fileName, source.bytes);
        {
            SCOPED_TRACE("by path");
            ExpectConfined(source, Core::DataInputFile::Create(file.string()), true);
        }
        {
            SCOPED_TRACE("by bytes");
            ExpectConfined(source,
                           Core::DataInputMemory::Create(source.bytes.data(), source.bytes.size()),
                           false);
        }
        EXPECT_EQ(traps.Opened(), "");
    }
}

// The demuxer options that keep a source to itself reach the demuxers that have them: a
// picture is read by a demuxer that reads one stream, or by the image demuxer with its
// pattern matching off; MOV external data references stay off.
TEST(SourceConfinement, ImagePatternsAndExternalTracksStayOff) {
    const auto option = [](const AVFormatContextInputFF& input, const char* name) {
        int64_t value = -1;
        return av_opt_get_int(input.Get()->priv_data, name, 0, &value) >= 0 ? value : -1;
    };
    const AVFormatContextInputFF picture(ioPath(test::GeneratedMedia("confine_one.png")), nullptr,
                                         nullptr);
    const int64_t pattern = option(picture, "pattern_type");
    if (std::string(picture.Get()->iformat->name) == "image2") {
        EXPECT_EQ(pattern, 3);  // "none"
    } else {
        EXPECT_EQ(pattern, -1) << picture.Get()->iformat->name << " matches names";
    }
    EXPECT_STREQ(picture.Get()->protocol_whitelist, "file");

    const AVFormatContextInputFF movie(ioPath(test::GeneratedMedia("confine_video.mov")), nullptr,
                                       nullptr);
    EXPECT_EQ(option(movie, "enable_drefs"), 0);
    EXPECT_STREQ(movie.Get()->protocol_whitelist, "file");
}

TEST(SourceConfinement, GenuineAndRealWorldMediaStillOpen) {
    std::vector<std::string> paths = {test::GeneratedMedia("po_mpeg4_aac.mp4"),
                                      test::GeneratedMedia("integ_offset.ts"),
                                      test::GeneratedMedia("po_vp8_vorbis.mkv")};
    const std::string shared = test::SharedMedia("flv_sample.flv");
    if (shared.empty()) {
        std::cout << "../shared/media is absent: only generated media are opened\n";
    } else {
        for (const auto& entry : fs::directory_iterator(fs::path(shared).parent_path())) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && extension != ".md" && extension != ".txt") {
                paths.push_back(entry.path().string());
            }
        }
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_NO_THROW(
            CreateParserFF(Core::DataInputFile::Create(path), SettingsParser(), nullptr));
        const std::string bytes = ReadBytes(path);
        EXPECT_NO_THROW(CreateParserFF(Core::DataInputMemory::Create(bytes.data(), bytes.size()),
                                       SettingsParser(), nullptr));
    }
}
