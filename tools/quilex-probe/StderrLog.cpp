/*
 * Prints glog messages to one stream and folds runs of identical ones into a count. send compares
 * a message with the last one written and either counts it or writes the pending count and then
 * the new line; Flush and the destructor write a count still waiting. The mutex guards the stream,
 * the key and the counter together.
 */
#include "StderrLog.h"

#include <ostream>

#include "Host/Core/PrintableText.h"

namespace Quilex::Probe {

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
    const std::string text = Core::PrintableText({message, messageLength}, Core::LineBreaks::Keep);
    // The time is left out of the key, or repeats would never match.
    std::string key =
        std::to_string(severity) + ':' + fullFilename + ':' + std::to_string(line) + ':' + text;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (key == m_lastKey) {
        ++m_repeats;
        return;
    }
    FlushLocked();
    m_lastKey = std::move(key);
    m_out << ToString(severity, baseFilename, line, time, text.data(), text.size()) << '\n';
    m_out.flush();
}

void StderrLog::Flush() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    FlushLocked();
}

// The caller must hold m_mutex. m_lastKey stays, so the same message arriving after a flush is
// still counted, not printed again.
void StderrLog::FlushLocked() {
    if (m_repeats > 0) {
        m_out << "... repeated " << WithThousandsSeparators(m_repeats) << " more time"
              << (m_repeats == 1 ? "" : "s") << '\n';
        m_out.flush();
    }
    m_repeats = 0;
}

}  // namespace Quilex::Probe
