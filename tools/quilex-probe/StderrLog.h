#pragma once
// Where glog's lines go in quilex-probe: stderr, written by this sink rather than by glog
// so that
//  - control characters in them are escaped: a file name or tag made of escape
//    sequences cannot drive the terminal of whoever reads the log;
//  - a run of identical lines (same severity, place and text) is written once and then
//    counted: "... repeated 4,212 more times". A damaged file makes libraries say the
//    same thing thousands of times.
// glog itself writes nothing (no stderr, no log files) while the sink is installed.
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

private:
    void FlushLocked();

    std::ostream& m_out;
    std::mutex m_mutex;
    std::string m_lastKey;  // severity, place and text of the last line written
    uint64_t m_repeats = 0;
};

// "4,212".
std::string WithThousandsSeparators(uint64_t count);

}  // namespace Quilex::Probe
