// Inputs made to hurt a service that opens whatever it is given: each is opened under a
// memory and a time limit, and must end in a coded refusal or a sound description.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "parser/ParserSupport.h"
#include "support/Bounded.h"

using namespace Quilex;
using namespace Quilex::Proc;
using test::OpenedParser;

namespace {

namespace fs = std::filesystem;

constexpr size_t MiB = 1024 * 1024;

// A private folder for one test's scratch files, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string name = ::testing::TempDir() + "quilex-hostile-XXXXXX";
        if (::mkdtemp(name.data())) {
            m_path = name;
        }
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Writes `head` and makes the file `size` bytes long; the rest is a hole that costs no
// disk and reads as zeros.
void MakeSparseFile(const std::string& path, const std::string& head, uint64_t size) {
    std::ofstream(path, std::ios::binary) << head;
    fs::resize_file(path, size);
}

// How opening `input` ends, as one line a table can compare.
std::string OpenOutcome(const SP<Core::IDataInput>& input, const SettingsParser& settings = {}) {
    std::string outcome;
    const auto e = test::Raised([&] {
        const auto parser = OpenedParser::Open(input, settings);
        outcome = "opened " + parser->m_formatName;
        if (parser->GetFormatFile()->Properties().ChildExists(
                Conf::IFormatFile::TAG_DURATION_ESTIMATED)) {
            outcome += ", duration estimated";
        }
    });
    if (e) {
        return "refused " + std::to_string(test::ErrorCode(*e)) + ": " +
               Quilex::Core::GetDescription(*e);
    }
    return outcome;
}

std::string OpenOutcome(const std::string& path, const SettingsParser& settings = {}) {
    return OpenOutcome(Core::DataInputFile::Create(path), settings);
}

// A byte input without a path: `head`, then zeros up to `size` bytes, which cost neither
// memory nor disk.
class FillerInput : public RefCounted<Core::IDataInput> {
public:
    FillerInput(std::string head, uint64_t size) : m_head(std::move(head)), m_size(size) {}

    size_t Read(void* buffer, size_t size) override {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(size, m_size - m_position));
        auto* out = static_cast<char*>(buffer);
        std::fill(out, out + count, '\0');
        if (m_position < m_head.size()) {
            m_head.copy(out, std::min<size_t>(count, m_head.size() - m_position), m_position);
        }
        m_position += count;
        return count;
    }
    bool SetPosition(uint64_t position) override {
        if (position > m_size) {
            return false;
        }
        m_position = position;
        return true;
    }
    uint64_t GetPosition() const override { return m_position; }
    int64_t GetSize() const override { return static_cast<int64_t>(m_size); }
    ioPath GetPath() const override { return {}; }

private:
    const std::string m_head;
    const uint64_t m_size;
    uint64_t m_position = 0;
};

// The whole of a file.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points TMPDIR at `folder` for the lifetime of the object.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::string& folder) {
        if (const char* previous = std::getenv("TMPDIR")) {
            m_previous = previous;
        }
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolderOverride() {
        m_previous ? ::setenv("TMPDIR", m_previous->c_str(), 1) : ::unsetenv("TMPDIR");
    }
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
    std::optional<std::string> m_previous;
};

const std::string UTF16_MARK = "\xFF\xFE";

}  // namespace

TEST(HostileInputs, SmallHeadsInFrontOfGigabytesCostNoMoreThanTheOpenBudget) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string cue = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n\r\n";
    std::string utf16Cue = UTF16_MARK;
    for (char c : cue) {
        utf16Cue += c;
        utf16Cue += '\0';
    }
    // A DVD program stream of two cells, then gigabytes of filler: its name asks for a
    // chapter scan of the whole file, and the demuxer hunts for its next start code through
    // all of the filler within one read.
    const std::string cells = ReadWhole(test::GeneratedMedia("read_two_cells.vob"));
    ASSERT_FALSE(cells.empty());
    struct Case {
        const char* name;
        std::string head;
        uint64_t size;
        uint64_t maxOpenBytes;  // 0: the default budget
        std::string expected;
    };
    const Case cases[] = {
        // Four bytes in front of gigabytes: neither the extension nor the size allow a copy.
        {"mark.exe", UTF16_MARK, 2048 * MiB, 0,
         "refused 37: Can't open file: unsupported file extension .exe"},
        {"mark.srt", utf16Cue, 2048 * MiB, 0,
         "refused 37: Can't open file: subtitle file too large"},
        {"just_over.srt", utf16Cue, 64 * MiB + 1, 0,
         "refused 37: Can't open file: subtitle file too large"},
        // Not a subtitle extension: opened as what it claims to be, without conversion.
        {"mark.mp4", UTF16_MARK, 2048 * MiB, 0,
         "refused 39: Unsupported format: libavformat recognises no format in the file"},
        {"cue.srt", utf16Cue, utf16Cue.size(), 0, "opened srt"},
        // The scan stops inside the filler at the budget (small here, to keep the test
        // quick: the default one is spent the same way, only later).
        {"filler.vob", cells, 4096 * MiB, 64 * MiB, "opened mpeg, duration estimated"},
        {"filler.vro", cells, 4096 * MiB, 64 * MiB, "opened mpeg, duration estimated"},
        {"filler.mpg", cells, 4096 * MiB, 64 * MiB, "opened mpeg, duration estimated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / c.name;
        MakeSparseFile(path, c.head, c.size);
        SettingsParser settings;
        if (c.maxOpenBytes > 0) {
            settings.maxOpenBytes = c.maxOpenBytes;
        }
        const test::BoundedResult result =
            test::RunBounded(256 * MiB, 10, [&] { return OpenOutcome(path, settings); });
        EXPECT_TRUE(result.finished) << "signal " << result.signal;
        EXPECT_EQ(result.output, c.expected);
        fs::remove(path);
    }
}

// The same filler behind a program stream handed over as bytes: the budget breaks off
// the reads of the byte input as it does those of a file.
TEST(HostileInputs, ByteInputWithGigabytesOfFillerCostsNoMoreThanTheOpenBudget) {
    const std::string cells = ReadWhole(test::GeneratedMedia("read_two_cells.vob"));
    ASSERT_FALSE(cells.empty());
    SettingsParser settings;
    settings.maxOpenBytes = 64 * MiB;
    const test::BoundedResult result = test::RunBounded(256 * MiB, 10, [&] {
        return OpenOutcome(MakeRef<FillerInput>(cells, 4096 * MiB), settings);
    });
    EXPECT_TRUE(result.finished) << "signal " << result.signal;
    EXPECT_EQ(result.output, "opened mpeg, duration estimated");
}

TEST(HostileInputs, SubtitleSizeLimitIsASetting) {
    ScratchFolder scratch;
    const std::string path = scratch / "small.srt";
    fs::copy_file(test::GeneratedMedia("po_utf16.srt"), path);
    SettingsParser settings;
    settings.maxSubtitleFileBytes = fs::file_size(path) - 1;
    EXPECT_EQ(OpenOutcome(path, settings), "refused 37: Can't open file: subtitle file too large");
    settings.maxSubtitleFileBytes = fs::file_size(path);
    EXPECT_EQ(OpenOutcome(path, settings), "opened srt");
}

TEST(HostileInputs, TemporaryCopyCannotBeRedirectedAndNothingOfItIsLeft) {
    // A racer watches the temp folder and swaps a symbolic link to a victim file in for
    // every file that appears there, as an attacker with a shared temp folder would.
    ScratchFolder temp;
    ScratchFolder elsewhere;
    ASSERT_FALSE(temp.path().empty());
    const std::string victim = elsewhere / "victim.txt";
    const std::string victimText = "must stay as it is\n";
    std::ofstream(victim) << victimText;

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, temp.path().c_str(), IN_CREATE), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> swapped{0};
    std::thread racer([&] {
        alignas(inotify_event) char events[4096];
        while (!stop) {
            pollfd waiting{watch, POLLIN, 0};
            if (::poll(&waiting, 1, 10) <= 0) {
                continue;
            }
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0) {
                    const std::string name = temp / event->name;
                    ::unlink(name.c_str());
                    if (::symlink(victim.c_str(), name.c_str()) == 0) {
                        ++swapped;
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    });

    {
        const TempFolderOverride tmpdir(temp.path().string());
        for (int i = 0; i < 20; ++i) {
            const auto parser = OpenedParser::OpenFile(test::GeneratedMedia("po_utf16.srt"));
            EXPECT_TRUE(parser->m_tempFileCreated);
            EXPECT_EQ(parser->GetStreamCount(), 1u);
        }
    }
    stop = true;
    racer.join();
    ::close(watch);

    EXPECT_EQ(ReadWhole(victim), victimText);
    // Whatever the racer managed to plant is its own; no copy of ours is left.
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
    }
    RecordProperty("links swapped in", swapped.load());
}

// Opening measures some sources by reading them whole; past its budget it stops and
// extrapolates from the share it read, and the description says the duration is an
// estimate. Within the budget nothing changes.
TEST(HostileInputs, MeasurementStopsAtTheOpenBudgetAndEstimates) {
    struct Case {
        const char* what;
        std::string path;
        avTime duration;  // what a whole reading measures
        uint64_t maxBytes;
        double maxSeconds;
        bool estimated;
    };
    const avTime s = 1000000;
    const Case cases[] = {
        {"ADTS within the budget", test::GeneratedMedia("hostile_long.aac"), 120 * s, 0, 0, false},
        {"ADTS past a byte budget", test::GeneratedMedia("hostile_long.aac"), 120 * s, 256 * 1024,
         0, true},
        {"ADTS past a time budget", test::GeneratedMedia("hostile_long.aac"), 120 * s, 0, 1e-9,
         true},
        {"DAV within the budget", test::GeneratedMedia("hostile_long.dav"), 40 * s, 0, 0, false},
        {"DAV past a byte budget", test::GeneratedMedia("hostile_long.dav"), 40 * s, 64 * 1024, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsParser settings;
        settings.maxOpenBytes = c.maxBytes;
        settings.maxOpenSeconds = c.maxSeconds;
        SP<OpenedParser> parser;
        ASSERT_NO_THROW(parser = OpenedParser::OpenFile(c.path, settings));
        const SP<const Conf::IFormatFile> file = parser->GetFormatFile();
        EXPECT_EQ(file->Properties().ChildExists(Conf::IFormatFile::TAG_DURATION_ESTIMATED),
                  c.estimated);
        if (!c.estimated) {
            EXPECT_NEAR(parser->GetDuration(), c.duration, s / 10);
        } else if (c.maxBytes > 0) {
            // Constant-rate content: the share read stands for the whole.
            EXPECT_NEAR(parser->GetDuration(), c.duration, c.duration / 10);
        } else {
            // Nothing read: whatever libavformat guessed, but a duration and packets.
            EXPECT_GT(parser->GetDuration(), 0);
        }
        EXPECT_TRUE(parser->Read()) << "the source is read from its start all the same";
    }
}

// A program table of 12,000 programs costs libavformat seconds at every read from the
// start of the file. Opening must not pay that once per analysis step: past the time
// budget the steps stop instead of seeking back again.
// A byte input over a copy of a whole file that counts the reads beginning at its first
// byte: each is a pass of the demuxer over the start of the file.
class StartCountingInput : public RefCounted<Core::IDataInput> {
public:
    explicit StartCountingInput(const std::string& bytes)
        : m_input(Core::DataInputMemory::CreateCopy(bytes.data(), bytes.size())) {}

    size_t Read(void* buffer, size_t size) override {
        if (m_input->GetPosition() == 0 && size > 0) {
            ++m_starts;
        }
        return m_input->Read(buffer, size);
    }
    bool SetPosition(uint64_t position) override { return m_input->SetPosition(position); }
    uint64_t GetPosition() const override { return m_input->GetPosition(); }
    int64_t GetSize() const override { return m_input->GetSize(); }
    ioPath GetPath() const override { return {}; }

    unsigned Starts() const { return m_starts; }

private:
    const SP<Core::IDataInput> m_input;
    unsigned m_starts = 0;
};

TEST(HostileInputs, ProgramTableThatCostsSecondsPerRewindIsReadFromTheStartOnce) {
    // libavformat parses the whole program table at every read from the start: seconds
    // for 12,000 programs, so what the open spends on it is counted, in passes over the
    // start, on the same table with 1,500 programs. Its stream info search reads once
    // more, over programs whose tables never come; nothing else may repeat for it. The
    // time limit only catches a hang.
    unsigned passes[2] = {};
    const char* files[2] = {"hostile_small.ts", "hostile_programs_1500.ts"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        const test::BoundedResult result = test::RunBounded(512 * MiB, 300, [&] {
            const auto input =
                MakeRef<StartCountingInput>(ReadWhole(test::GeneratedMedia(files[i])));
            const auto parser = OpenedParser::Open(input);
            return parser->m_formatName + " " + std::to_string(parser->GetDuration() / 100000) +
                   " " + std::to_string(input->Starts());
        });
        ASSERT_TRUE(result.finished) << "signal " << result.signal;
        // The video lasts 2 s; the container duration is trusted.
        ASSERT_EQ(result.output.rfind("mpegts 20 ", 0), 0u) << result.output;
        passes[i] = static_cast<unsigned>(std::stoul(result.output.substr(10)));
    }
    EXPECT_LE(passes[1], passes[0] + 1);
}

TEST(HostileInputs, ChunkThatClaimsGigabytesIsRefusedBeforeAnythingIsAllocated) {
    // Within a memory limit an allocation of the claimed size fails ("Cannot allocate
    // memory"): the source is refused for its data before that.
    const std::string path = test::GeneratedMedia("hostile_chunk.apng");
    for (const bool byPath : {true, false}) {
        SCOPED_TRACE(byPath ? "by path" : "by bytes");
        const test::BoundedResult result = test::RunBounded(256 * MiB, 60, [&] {
            if (byPath) {
                return OpenOutcome(path);
            }
            const std::string bytes = ReadWhole(path);
            return OpenOutcome(Core::DataInputMemory::Create(bytes.data(), bytes.size()));
        });
        ASSERT_TRUE(result.finished) << "signal " << result.signal;
        EXPECT_EQ(result.output,
                  byPath ? "refused 37: Can't open file: its apng header claims more data than the "
                           "file holds"
                         : "refused 37: Can't open memory stream: open failed (Invalid data found "
                           "when processing input)");
    }
}

// A run killed while its UTF-8 copy of a subtitle file is open leaves nothing behind in
// the temp folder: the copy has no name there.
TEST(HostileInputs, KilledRunLeavesNoTemporaryCopy) {
    ScratchFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string subtitle = test::GeneratedMedia("po_utf16.srt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        const auto parser = OpenedParser::OpenFile(subtitle);
        ::raise(parser->m_tempFileCreated ? SIGKILL : SIGTERM);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child did not open the file through a copy";
    EXPECT_TRUE(fs::is_empty(temp.path()));
}
