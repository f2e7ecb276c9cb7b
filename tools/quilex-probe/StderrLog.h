#pragma once
// Where glog's lines go in quilex-probe: stderr, written by this sink rather than by glog
// so that
//  - control characters in them are escaped: a file name or tag made of escape
//    sequences cannot drive the terminal of whoever reads the log;
//  - a run of identical lines (same severity, place and text) is written once and then
//    counted: "... repeated 4,212 more times". A damaged file makes libraries say the
//    same thing thousands of times;
//  - lines from many threads (the workers of a batch) stay whole, each written at once;
//  - a status line (a batch's progress bar on a terminal) stays below the log: a log line
//    takes its place and it is drawn again under it, so that no line runs into another.
// glog itself writes nothing (no stderr, no log files) while the sink is installed, and
// while a batch runs nothing else writes to stderr (FFmpeg's messages come as glog lines).
#include <glog/logging.h>

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

namespace Quilex::Probe {

class StderrLog : public google::LogSink {
public:
    // Installs the sink in glog; `out` is stderr outside tests.
    explicit StderrLog(std::ostream& out);
    // Writes the count of a pending run, uninstalls the sink.
    ~StderrLog() override;
    StderrLog(const StderrLog&) = delete;
    StderrLog& operator=(const StderrLog&) = delete;

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename,
              int line, const google::LogMessageTime& time, const char* message,
              size_t messageLength) override;
    // Writes the count of a pending run of repeated lines.
    void Flush();

    // Shows `status` on the last line (no line break: "\r" draws it over the one shown).
    void ShowStatus(const std::string& status);
    // Leaves the status shown as the last thing written, the count of a pending run above
    // it, and ends its line: what follows comes under it.
    void EndStatus();

private:
    void FlushLocked();
    // Writes whole lines (each with its line break) above the status, at once.
    void WriteLocked(const std::string& lines);

    std::ostream& m_out;
    std::mutex m_mutex;
    std::string m_lastKey;  // severity, place and text of the last line written
    uint64_t m_repeats = 0;
    std::string m_status;  // on the last line when not empty
};

// While it lives, every log line the calling thread writes (FFmpeg's messages included)
// names `source` first: "[clips/a.mp4] File ended prematurely". The workers of a batch log
// for many sources at once; without the name a line could not be told apart. Nests: the
// name before comes back when it ends.
class LogSourceName {
public:
    explicit LogSourceName(std::string source);
    ~LogSourceName();
    LogSourceName(const LogSourceName&) = delete;
    LogSourceName& operator=(const LogSourceName&) = delete;

private:
    std::string m_previous;
};

// "4,212".
std::string WithThousandsSeparators(uint64_t count);

}  // namespace Quilex::Probe
