#include "StderrLog.h"

#include <ostream>

#include "Host/Core/PrintableText.h"

namespace Quilex::Probe {
namespace {

// The source the thread works on (see LogSourceName). Per thread, since glog calls the
// sink on the thread that logs: each worker names its own source.
thread_local std::string t_sourceName;

}  // namespace

LogSourceName::LogSourceName(std::string source) : m_previous(std::move(t_sourceName)) {
    t_sourceName = std::move(source);
}

LogSourceName::~LogSourceName() { t_sourceName = std::move(m_previous); }

std::string WithThousandsSeparators(uint64_t count) {
    std::string digits = std::to_string(count);
    // Works from the right so that earlier offsets stay valid: "1234567" becomes "1234,567", then
    // "1,234,567".
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

StderrLog::StderrLog(std::ostream& out) : m_out(out) {
    // Every severity's log file off ("" names none) and glog's own stderr copy off: the
    // sink is the only writer.
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::NUM_SEVERITIES;
    google::AddLogSink(this);
}

StderrLog::~StderrLog() {
    // Uninstalled first, so that no new message can start another run after the final count.
    google::RemoveLogSink(this);
    Flush();
}

void StderrLog::send(google::LogSeverity severity, const char* fullFilename,
                     const char* baseFilename, int line, const google::LogMessageTime& time,
                     const char* message, size_t messageLength) {
    std::string text = Core::PrintableText({message, messageLength}, Core::LineBreaks::Keep);
    if (!t_sourceName.empty()) {
        text = "[" + Core::PrintableText(t_sourceName) + "] " + text;
    }
    std::string key =
        std::to_string(severity) + ':' + fullFilename + ':' + std::to_string(line) + ':' + text;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (key == m_lastKey) {
        ++m_repeats;
        return;
    }
    FlushLocked();
    m_lastKey = std::move(key);
    WriteLocked(ToString(severity, baseFilename, line, time, text.data(), text.size()) + '\n');
}

void StderrLog::Flush() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    FlushLocked();
}

void StderrLog::ShowStatus(const std::string& status) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Spaces wipe what a longer status left at the end of the line.
    const size_t wipe = m_status.size() > status.size() ? m_status.size() - status.size() : 0;
    const std::string drawn = '\r' + status + std::string(wipe, ' ');
    m_out.write(drawn.data(), static_cast<std::streamsize>(drawn.size()));
    m_out.flush();
    m_status = status;
}

void StderrLog::EndStatus() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    FlushLocked();
    if (!m_status.empty()) {
        m_out.write("\n", 1);
        m_out.flush();
        m_status.clear();
    }
}

void StderrLog::FlushLocked() {
    if (m_repeats > 0) {
        WriteLocked("... repeated " + WithThousandsSeparators(m_repeats) + " more time" +
                    (m_repeats == 1 ? "" : "s") + '\n');
    }
    m_repeats = 0;
}

void StderrLog::WriteLocked(const std::string& lines) {
    if (m_status.empty()) {
        m_out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    } else {
        // The lines go where the status was (wiped with spaces, which no terminal
        // misreads), and the status under them.
        const std::string text = '\r' + std::string(m_status.size(), ' ') + '\r' + lines + m_status;
        m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    m_out.flush();
}

}  // namespace Quilex::Probe
